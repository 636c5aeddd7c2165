// bx_php5host<variant> [SCENARIO]: runs a line-based scenario file (or standard input) through
// the stand-in engine of this build variant and prints what each request did.
#include <exception>
#include <fstream>
#include <iostream>

#include "host/ScenarioFile.h"

int main(int argc, char **argv) {
  try {
    if (argc > 1) {
      std::ifstream in(argv[1]);
      if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
      }
      return php5::host::runScenarioFile(in, std::cout);
    }
    return php5::host::runScenarioFile(std::cin, std::cout);
  } catch (const std::exception &e) {
    std::cerr << "host failed: " << e.what() << "\n";
    return 1;
  }
}
