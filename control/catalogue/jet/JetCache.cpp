// The per-process cache of parsed catalogues, keyed by the file's identity: opening the same
// unchanged file again skips page 0 and the system catalogue.
#include "catalogue/jet/JetReader.h"

#include <map>
#include <mutex>

namespace calmora::catalogue::jet::detail {

namespace {

std::mutex cacheMutex;
std::map<FileIdentity, std::shared_ptr<const Catalogue>> cache;
constexpr std::size_t MaxCached = 16;

}  // namespace

std::shared_ptr<const Catalogue> CachedCatalogue(const struct stat& st) {
    std::lock_guard lock(cacheMutex);
    if (auto it = cache.find(IdentityOf(st)); it != cache.end()) return it->second;
    return nullptr;
}

void CacheCatalogue(const struct stat& st, std::shared_ptr<const Catalogue> catalogue) {
    std::lock_guard lock(cacheMutex);
    if (cache.size() >= MaxCached) cache.clear();
    cache.emplace(IdentityOf(st), std::move(catalogue));
}

}  // namespace calmora::catalogue::jet::detail

namespace calmora::catalogue::jet {

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

void ClearCache() {
    using namespace detail;
    std::lock_guard lock(cacheMutex);
    cache.clear();
}

}  // namespace calmora::catalogue::jet
