// The compiled-model cache of the LS-EEND engine: models that arrive
// uncompiled are compiled once per distinct source and kept under the user's
// Caches folder, named by a fingerprint of the source's files, so that later
// loads (in this process or another) skip the compiler.
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "platform/foundation/Paths.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

constexpr const char* cacheFolderName = "LS-EENDCompiledModels";
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch: the origin of the
// modification times that enter the fingerprint.
constexpr std::int64_t referenceDateUnixSeconds = 978307200;

struct ItemAttributes {
    const char* fileType;
    std::uint64_t size;
    double modificationSeconds;
};

// The item itself, never what a symbolic link points at.
ItemAttributes attributesOf(const fs::path& item) {
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0)
        throw fs::filesystem_error("Cannot read the attributes of a model file", item,
                                   std::error_code(errno, std::generic_category()));
    const char* type = "unknown";
    if (S_ISREG(status.st_mode))
        type = "regular";
    else if (S_ISDIR(status.st_mode))
        type = "directory";
    else if (S_ISLNK(status.st_mode))
        type = "symbolicLink";
    else if (S_ISFIFO(status.st_mode))
        type = "fifo";
    else if (S_ISSOCK(status.st_mode))
        type = "socket";
    else if (S_ISCHR(status.st_mode))
        type = "characterSpecial";
    else if (S_ISBLK(status.st_mode))
        type = "blockSpecial";
    const double seconds = static_cast<double>(status.st_mtim.tv_sec - referenceDateUnixSeconds) +
                           static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    return {type, static_cast<std::uint64_t>(status.st_size), seconds};
}

std::string shortestText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void update(const std::string& text) {
        if (EVP_DigestUpdate(context_.get(), text.data(), text.size()) != 1)
            throw std::runtime_error("SHA-256 update failed");
    }
    [[nodiscard]] std::string leadingHex(std::size_t bytes) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
        static constexpr char hexDigits[] = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < std::min<std::size_t>(bytes, length); ++i) {
            hex += hexDigits[digest[i] >> 4];
            hex += hexDigits[digest[i] & 0xF];
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

void hashLine(Sha256& digest, const std::string& relativePath, const ItemAttributes& attributes) {
    digest.update(relativePath + "|" + attributes.fileType + "|" + std::to_string(attributes.size) + "|" +
                  shortestText(attributes.modificationSeconds) + "\n");
}

// "Name.mlpackage/" and "Name.mlpackage" name the same source.
fs::path standardized(const fs::path& url) {
    fs::path path = url.lexically_normal();
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

struct RemovedOnExit {
    fs::path path;
    ~RemovedOnExit() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

std::string LSEENDInferenceHelper::cacheFingerprint(const fs::path& modelURL) {
    const fs::path root = standardized(modelURL);
    const ItemAttributes rootAttributes = attributesOf(root);
    Sha256 digest;
    if (std::string_view(rootAttributes.fileType) != "directory") {
        hashLine(digest, root.filename().string(), rootAttributes);
        return digest.leadingHex(8);
    }
    std::vector<std::string> relativePaths;
    for (auto item = fs::recursive_directory_iterator(root); item != fs::recursive_directory_iterator(); ++item) {
        if (item->path().filename().string().starts_with(".")) {
            item.disable_recursion_pending();
            continue;
        }
        relativePaths.push_back(item->path().lexically_relative(root).generic_string());
    }
    std::sort(relativePaths.begin(), relativePaths.end());
    for (const std::string& relativePath : relativePaths)
        hashLine(digest, relativePath, attributesOf(root / relativePath));
    return digest.leadingHex(8);
}

fs::path LSEENDInferenceHelper::compiledModelURL(const fs::path& modelURL) {
    const fs::path source = standardized(modelURL);
    if (source.extension() == ".mlmodelc") return modelURL;

    const fs::path cacheRoot = platform::cachesDirectory() / cacheFolderName;
    platform::createPrivateDirectories(cacheRoot);
    const std::string entryName = source.stem().string() + "-" + cacheFingerprint(source) + ".mlmodelc";
    const fs::path entry = cacheRoot / entryName;
    std::error_code error;
    if (fs::exists(entry, error)) return entry;

    const fs::path compiled = platform::MLModel::compileModel(source);
    const RemovedOnExit compilerFolder{compiled.parent_path()};
    // Copied under a temporary name and renamed into place, so that the
    // entry, once there, is always whole: an interrupted copy leaves only a
    // hidden leftover that no lookup takes for an entry.
    std::string staging = (cacheRoot / ("." + entryName + ".partial-XXXXXX")).string();
    if (!::mkdtemp(staging.data()))
        throw fs::filesystem_error("Cannot create a folder for the compiled model", fs::path(staging),
                                   std::error_code(errno, std::generic_category()));
    RemovedOnExit stagingFolder{staging};
    fs::copy(compiled, staging, fs::copy_options::recursive);
    fs::rename(staging, entry, error);
    if (error) {
        // Another load may have put the same entry in place meanwhile.
        std::error_code ignored;
        if (!fs::exists(entry, ignored))
            throw fs::filesystem_error("Cannot move the compiled model into the cache", fs::path(staging), entry,
                                       error);
    } else {
        stagingFolder.path.clear();
    }
    return entry;
}

}  // namespace sonavex
