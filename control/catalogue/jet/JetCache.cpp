// The per-process cache of parsed catalogues, keyed by the file's identity: opening the same
// unchanged file again skips page 0 and the system catalogue.
#include "catalogue/jet/JetReader.h"

#include <map>
#include <mutex>
#include <tuple>

namespace calmora::catalogue::jet::detail {

namespace {

using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

std::mutex cacheMutex;
std::map<FileKey, std::shared_ptr<const Catalogue>> cache;
constexpr std::size_t MaxCached = 16;

FileKey KeyOf(const struct stat& st) {
    return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

std::shared_ptr<const Catalogue> CachedCatalogue(const struct stat& st) {
    std::lock_guard lock(cacheMutex);
    if (auto it = cache.find(KeyOf(st)); it != cache.end()) return it->second;
    return nullptr;
}

void CacheCatalogue(const struct stat& st, std::shared_ptr<const Catalogue> catalogue) {
    std::lock_guard lock(cacheMutex);
    if (cache.size() >= MaxCached) cache.clear();
    cache.emplace(KeyOf(st), std::move(catalogue));
}

}  // namespace calmora::catalogue::jet::detail

namespace calmora::catalogue::jet {

void ClearCache() {
    using namespace detail;
    std::lock_guard lock(cacheMutex);
    cache.clear();
}

}  // namespace calmora::catalogue::jet
