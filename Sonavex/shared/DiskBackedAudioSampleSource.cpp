// The read-only mapping behind disk-backed sample sources.
#include "Sonavex/shared/DiskBackedAudioSampleSource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sonavex {

struct DiskBackedAudioSampleSource::Mapping {
    void* address = nullptr;
    std::size_t size = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (address != nullptr) ::munmap(address, size);
    }
};

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::mapFile(const std::filesystem::path& fileURL) {
    const Descriptor file{::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + fileURL.string());
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read the size of " + fileURL.string());
    auto mapping = std::make_shared<Mapping>();
    mapping->size = static_cast<std::size_t>(status.st_size);
    // An empty file has nothing to map.
    if (mapping->size > 0) {
        void* address = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (address == MAP_FAILED)
            throw std::system_error(errno, std::generic_category(), "cannot map " + fileURL.string());
        mapping->address = address;
    }
    return DiskBackedAudioSampleSource(std::move(mapping), fileURL);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->size) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(std::span<float> destination, std::int64_t offset,
                                              std::int64_t count) const {
    const CopyRange range = copyRange(sampleCount_, destination.size(), offset, count);
    if (range.length == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(mappedData_->address);
    std::memcpy(destination.data(), bytes + range.start * floatStride,
                static_cast<std::size_t>(range.length * floatStride));
}

void DiskBackedAudioSampleSource::cleanup() const noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace sonavex
