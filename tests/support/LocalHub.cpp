// The local test hub: an httplib server on a free port of 127.0.0.1 with the
// hub's listing and file routes over an in-memory catalogue of repositories.
#include "tests/support/LocalHub.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void update(const char* data, std::size_t length) { EVP_DigestUpdate(context_.get(), data, length); }
    std::string hex() {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), hash, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string result;
        for (unsigned int i = 0; i < length; ++i) {
            result.push_back(digits[hash[i] >> 4]);
            result.push_back(digits[hash[i] & 0x0F]);
        }
        return result;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

std::string sha256OfFile(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) throw std::runtime_error("LocalHub cannot read " + file.string());
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.update(buffer.data(), static_cast<std::size_t>(input.gcount()));
    }
    return digest.hex();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

HubFault HubFault::withStatus(int status, std::string body, std::string contentType) {
    HubFault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    return fault;
}

HubFault HubFault::htmlPage(std::string page, int status) {
    return withStatus(status, std::move(page), "text/html");
}

HubFault HubFault::truncated(std::size_t bytes) {
    HubFault fault;
    fault.truncateAfter = bytes;
    return fault;
}

HubFault HubFault::truncatedWithoutLength(std::size_t bytes) {
    HubFault fault = truncated(bytes);
    fault.withoutLength = true;
    return fault;
}

HubFault HubFault::slow(std::chrono::milliseconds delayPerChunk) {
    HubFault fault;
    fault.delayPerChunk = delayPerChunk;
    return fault;
}

HubFault HubFault::redirect(std::string location) {
    HubFault fault;
    fault.location = std::move(location);
    return fault;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

LocalHub::LocalHub() {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest recorded{request.method, request.path, {}};
        for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get(R"(/api/models/([^/]+)/([^/]+)/tree/main(/.*)?)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    std::string folder = request.matches[3];
                    if (!folder.empty()) folder.erase(0, 1);
                    serveListing(request, response,
                                 std::string(request.matches[1]) + "/" + std::string(request.matches[2]), folder);
                });
    server_.Get(
        R"(/([^/]+)/([^/]+)/resolve/main/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            serveFile(request, response, std::string(request.matches[1]) + "/" + std::string(request.matches[2]),
                      request.matches[3]);
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LocalHub cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHub::~LocalHub() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHub::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalHub::listingPath(const std::string& repository, const std::string& folder) {
    return "/api/models/" + repository + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

std::string LocalHub::filePath(const std::string& repository, const std::string& path) {
    return "/" + repository + "/resolve/main/" + path;
}

void LocalHub::addFile(const std::string& repository, const std::string& path, std::string content,
                       HubFileOptions options) {
    auto entry = std::make_shared<Entry>();
    Sha256 digest;
    digest.update(content.data(), content.size());
    entry->sha256 = digest.hex();
    entry->size = static_cast<std::int64_t>(content.size());
    entry->source = std::move(content);
    entry->options = std::move(options);
    std::lock_guard lock(mutex_);
    repositories_[repository][path] = std::move(entry);
}

void LocalHub::addFileFromDisk(const std::string& repository, const std::string& path, const fs::path& file,
                               HubFileOptions options) {
    auto entry = std::make_shared<Entry>();
    entry->size = static_cast<std::int64_t>(fs::file_size(file));
    entry->sha256 = options.withChecksum && !options.sha256 ? sha256OfFile(file) : std::string();
    entry->source = file;
    entry->options = std::move(options);
    std::lock_guard lock(mutex_);
    repositories_[repository][path] = std::move(entry);
}

void LocalHub::addFolder(const std::string& repository, const std::string& prefix, const fs::path& folder,
                         HubFileOptions options) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        const std::string relative = fs::relative(item.path(), folder).generic_string();
        addFileFromDisk(repository, prefix.empty() ? relative : prefix + "/" + relative, item.path(), options);
    }
}

void LocalHub::removeFile(const std::string& repository, const std::string& path) {
    std::lock_guard lock(mutex_);
    repositories_[repository].erase(path);
}

void LocalHub::addFault(const std::string& requestPath, HubFault fault) {
    std::lock_guard lock(mutex_);
    faults_.emplace_back(requestPath, std::move(fault));
}

void LocalHub::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<RecordedRequest> LocalHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LocalHub::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LocalHub::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::optional<HubFault> LocalHub::takeFault(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto& [faultPath, fault] : faults_) {
        if (faultPath != path || fault.times == 0) continue;
        if (fault.times > 0) --fault.times;
        return fault;
    }
    return std::nullopt;
}

void LocalHub::serveListing(const httplib::Request& request, httplib::Response& response, const std::string& repository,
                            const std::string& folder) {
    const auto fault = takeFault(request.path);
    if (fault && fault->location) {
        response.set_redirect(*fault->location);
        return;
    }
    if (fault && fault->status) {
        response.status = *fault->status;
        sendText(response, fault->body, fault->contentType, fault);
        return;
    }
    nlohmann::json listing = nlohmann::json::array();
    bool found = folder.empty();
    {
        std::lock_guard lock(mutex_);
        const auto repo = repositories_.find(repository);
        if (repo == repositories_.end()) {
            response.status = 404;
            sendText(response, R"({"error":"Repository not found"})", "application/json", fault);
            return;
        }
        const std::string prefix = folder.empty() ? "" : folder + "/";
        std::set<std::string> folders;
        for (const auto& [path, entry] : repo->second) {
            if (!path.starts_with(prefix)) continue;
            found = true;
            const std::string rest = path.substr(prefix.size());
            if (const auto slash = rest.find('/'); slash != std::string::npos) {
                const std::string child = prefix + rest.substr(0, slash);
                if (folders.insert(child).second)
                    listing.push_back({{"type", "directory"}, {"oid", "0000"}, {"size", 0}, {"path", child}});
                continue;
            }
            nlohmann::json item = {{"type", "file"}, {"oid", entry->sha256.substr(0, 40)}, {"path", path}};
            if (entry->options.listSize) item["size"] = entry->options.listedSize.value_or(entry->size);
            if (entry->options.withChecksum)
                item["lfs"] = {{"oid", entry->options.sha256.value_or(entry->sha256)},
                               {"size", entry->size},
                               {"pointerSize", 134}};
            listing.push_back(std::move(item));
        }
    }
    if (!found) {
        response.status = 404;
        sendText(response, R"({"error":"Entry not found"})", "application/json", fault);
        return;
    }
    sendText(response, listing.dump(), "application/json", fault);
}

void LocalHub::serveFile(const httplib::Request& request, httplib::Response& response, const std::string& repository,
                         const std::string& path) {
    const auto fault = takeFault(request.path);
    if (fault && fault->location) {
        response.set_redirect(*fault->location);
        return;
    }
    if (fault && fault->status) {
        response.status = *fault->status;
        sendText(response, fault->body, fault->contentType, fault);
        return;
    }
    std::shared_ptr<const Entry> entry;
    {
        std::lock_guard lock(mutex_);
        const auto repo = repositories_.find(repository);
        if (repo != repositories_.end())
            if (const auto file = repo->second.find(path); file != repo->second.end()) entry = file->second;
    }
    if (!entry) {
        response.status = 404;
        sendText(response, "Entry not found", "text/plain", fault);
        return;
    }
    sendBody(response, std::move(entry), "application/octet-stream", fault);
}

void LocalHub::sendText(httplib::Response& response, std::string text, std::string contentType,
                        const std::optional<HubFault>& fault) {
    auto entry = std::make_shared<Entry>();
    entry->size = static_cast<std::int64_t>(text.size());
    entry->source = std::move(text);
    sendBody(response, std::move(entry), std::move(contentType), fault);
}

void LocalHub::sendBody(httplib::Response& response, std::shared_ptr<const Entry> entry, std::string contentType,
                        const std::optional<HubFault>& fault) {
    const auto size = static_cast<std::size_t>(entry->size);
    if (size == 0) {
        response.set_content("", contentType);
        return;
    }
    const std::size_t limit = fault && fault->truncateAfter ? std::min(*fault->truncateAfter, size) : size;
    const auto delay = fault ? fault->delayPerChunk : std::chrono::milliseconds(0);
    auto stream = std::make_shared<std::ifstream>();
    if (const auto* file = std::get_if<fs::path>(&entry->source)) stream->open(*file, std::ios::binary);
    auto provide = [this, entry, stream, limit, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= limit) return false;  // closes the connection mid-body
        for (auto waited = std::chrono::milliseconds(0); waited < delay; waited += std::chrono::milliseconds(10)) {
            if (stopping_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::size_t count = std::min(kChunk, limit - offset);
        if (const auto* text = std::get_if<std::string>(&entry->source))
            return sink.write(text->data() + offset, count);
        std::vector<char> buffer(count);
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(buffer.data(), static_cast<std::streamsize>(count));
        return sink.write(buffer.data(), static_cast<std::size_t>(stream->gcount()));
    };
    if (fault && fault->withoutLength) {
        response.set_content_provider(contentType, [provide, limit](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= limit) {
                sink.done();
                return true;
            }
            return provide(offset, 0, sink);
        });
        return;
    }
    response.set_content_provider(size, contentType, provide);
}

}  // namespace testsupport
