/*
 * Reads a scenario line by line, collecting ini settings, a Scenario of statement bodies and parse
 * errors, and the pending RequestInfo. The Host is created lazily by the first load, start,
 * opcache or run line, so only ini lines before that reach its constructor. Indented lines append
 * statements to the body opened by the latest file, function or eval line; any other unindented
 * line closes that body. Each run passes the scenario as built so far and prints the result.
 */
#include "host/ScenarioFile.h"

#include <iostream>
#include <memory>
#include <sstream>

#include "host/Host.h"

namespace php5 {
namespace host {

namespace {

// A quoted argument spans words until one ends in a quote and is rejoined with single spaces, so
// "a  b" 7 yields the text a b and the integer 7. An unclosed quote takes the rest of the line.
// Any other word goes through strtol, so abc becomes 0.
std::vector<Value> parseArgs(std::istringstream &words) {
  std::vector<Value> args;
  std::string word;
  while (words >> word) {
    if (word.front() == '"') {
      std::string text = word.substr(1);
      while (text.empty() || text.back() != '"') {
        std::string more;
        if (!(words >> more)) break;
        text += " " + more;
      }
      if (!text.empty() && text.back() == '"') text.pop_back();
      args.push_back(Value::of(text));
    } else {
      args.push_back(Value::of(std::strtol(word.c_str(), nullptr, 10)));
    }
  }
  return args;
}

bool parseStatement(const std::string &line, Statement &s) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  static const std::map<std::string, Statement::Kind> kinds = {
      {"call", Statement::Call},       {"try", Statement::Call},       {"include", Statement::Include},
      {"include_once", Statement::IncludeOnce}, {"require", Statement::Require},
      {"require_once", Statement::RequireOnce}, {"eval", Statement::Eval},
      {"exit", Statement::Exit}};
  auto it = kinds.find(verb);
  if (it == kinds.end()) return false;
  s.kind = it->second;
  words >> s.target;
  if (s.kind == Statement::Call) s.args = parseArgs(words);
  // try is a Call with catches set, and only Call statements read arguments; the target is the
  // second word, or empty if there is none.
  s.catches = verb == "try";
  return true;
}

}  // namespace

int runScenarioFile(std::istream &in, std::ostream &out) {
  std::map<std::string, std::string> ini;
  std::unique_ptr<Host> host;
  Scenario scenario;
  RequestInfo request;
  std::vector<Statement> *body = nullptr;
  auto ensureHost = [&] {
    if (!host) host = std::make_unique<Host>(ini);
  };
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      Statement s;
      if (!body || !parseStatement(line, s)) {
        out << "line " << lineNo << ": not a statement here\n";
        return 2;
      }
      body->push_back(s);
      continue;
    }
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a;
    // b is the rest of the line after the second word, with leading blanks skipped, so ini values
    // and broken messages may contain spaces.
    std::getline(words >> std::ws, b);
    body = nullptr;
    if (verb == "ini") {
      ini[a] = b;
    } else if (verb == "sapi") {
      Engine::setServerApiName(a);
    } else if (verb == "load") {
      ensureHost();
      std::string refusal = host->load(a);
      out << "load " << a << ": " << (refusal.empty() ? "ok" : refusal) << "\n";
    } else if (verb == "start") {
      ensureHost();
      out << "start: " << (host->startModules() ? "ok" : "failed") << "\n";
    } else if (verb == "opcache") {
      ensureHost();
      host->setOpcodeCache(a == "on");
    } else if (verb == "file") {
      // Repeating a name appends to its existing body. Pointers into a std::map stay valid while
      // later entries are inserted.
      body = &scenario.files[a];
    } else if (verb == "function") {
      body = &scenario.functions[a];
    } else if (verb == "eval") {
      body = &scenario.evals[a];
    } else if (verb == "broken") {
      scenario.parseErrors[a] = b;
    } else if (verb == "request") {
      // Resets the headers, server values and memory limit left by the previous request. GET
      // /a.php?x=1 gives the query x=1 and the script /a.php; without a question mark, substr(0,
      // npos) keeps the whole URI.
      request = RequestInfo();
      request.method = a;
      std::istringstream rest(b);
      std::string uri, script;
      rest >> uri >> script;
      request.uri = uri;
      auto q = uri.find('?');
      if (q != std::string::npos) request.queryString = uri.substr(q + 1);
      request.script = script.empty() ? uri.substr(0, q) : script;
    } else if (verb == "header") {
      request.headers[a] = b;
    } else if (verb == "server") {
      request.server[a] = b;
    } else if (verb == "memory") {
      request.memoryLimit = std::strtol(a.c_str(), nullptr, 10);
    } else if (verb == "run") {
      ensureHost();
      host->setScenario(scenario);
      RequestResult r = host->request(request);
      out << "request " << request.method << " " << request.uri << ": " << (r.bailedOut ? "bailed out" : "completed")
          << ", exit status " << r.exitStatus << ", leaked blocks " << r.leakedBlocks << "\n";
      if (!r.output.empty()) out << r.output;
    } else {
      out << "line " << lineNo << ": unknown command '" << verb << "'\n";
      return 2;
    }
  }
  if (host) host->shutdown();
  return 0;
}

}  // namespace host
}  // namespace php5
