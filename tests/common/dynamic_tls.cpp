#include "tests/common/dynamic_tls.h"

#include <link.h>
#include <thread>

namespace zel::test {

std::vector<std::string> librariesWithDynamicTls() {
    std::vector<std::string> names;
    // A thread has every static block from its start; a dynamic one only once
    // the thread first uses it, and this thread uses none.
    std::thread([&names] {
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* out) {
                if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr) {
                    static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
                }
                return 0;
            },
            &names);
    }).join();
    return names;
}

} // namespace zel::test
