// A model hub's folder listing: read into items or refused with the
// downloader's invalidResponse, and every item's path stays inside the
// repository.
#include "FuzzSupport.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/HubListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        for (const auto& item : sonavex::readHubListing(fuzzing::textOf(data, size)))
            if (!sonavex::isSafeHubPath(item.file.path)) std::abort();
    } catch (const sonavex::DownloadUtils::HuggingFaceDownloadError& error) {
        if (error.kind() != sonavex::DownloadUtils::HuggingFaceDownloadError::Kind::invalidResponse) std::abort();
    }
    return 0;
}
