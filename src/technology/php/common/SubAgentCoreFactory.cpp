#include "technology/php/common/SubAgentCoreFactory.h"

#include <atomic>

#include "util/Exceptions.h"

namespace {

technology::ws::SubAgentCore* builtInFactory(const PhpCoreSettings&) {
    throw util::IllegalStateException("this build carries no sub-agent core");
}

std::atomic<SubAgentCoreFactory::Function> currentFactory{builtInFactory};

}  // namespace

technology::ws::SubAgentCore* SubAgentCoreFactory::create(const PhpCoreSettings& settings) {
    return currentFactory.load()(settings);
}

void SubAgentCoreFactory::replace(Function factory) noexcept {
    currentFactory.store(factory != nullptr ? factory : builtInFactory);
}
