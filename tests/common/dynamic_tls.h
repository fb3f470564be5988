// Which loaded libraries keep their thread-local data in blocks allocated on
// first use (dynamic TLS) rather than in the static TLS of every thread.
#pragma once

#include <string>
#include <vector>

namespace zel::test {

// Names of the loaded objects with thread-local data whose block a newly
// started thread does not have yet: those dlopen'd after start.
std::vector<std::string> librariesWithDynamicTls();

} // namespace zel::test
