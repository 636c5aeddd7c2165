#!/usr/bin/env bash
# Each deliverable exports exactly its listed entry points and nothing else.
set -u
loader_dir=$1
agent_dir=$2
status=0

check() {
  local lib=$1; shift
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
  if [ "$expected" != "$actual" ]; then
    echo "unexpected exports in $lib:"
    diff <(echo "$expected") <(echo "$actual")
    status=1
  fi
}

common="setBootstrapped setWaitConsumed setAgentCorePath setBootstrapAgentPath"
check "$loader_dir/libbxagent.so" get_module $common \
  bxagent_module bxagent_module_20 bxagent_module_22 bxagent_module_24 moduleToUse \
  getpid getnginxpreload \
  getWebserverAgentService releaseWebserverAgentService getHostAgentService releaseHostAgentService \
  getADK reinitializeADK releaseADK bipInitializeUserExits bipTerminateUserExits \
  JVM_OnLoad Agent_OnLoad Agent_OnAttach Agent_OnUnload agentMain
for api in 53 54 55 56; do
  hook=original_zend_execute_ex
  [ "$api" -lt 55 ] && hook=original_zend_execute
  for ts in "" _ts; do
    check "$agent_dir/libbxphpagent${api}${ts}.so" get_module bxphpagent_functions $hook $common
  done
done
[ $status -eq 0 ] && echo "all nine deliverables export exactly their entry points"
exit $status
