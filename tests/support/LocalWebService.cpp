// The scripted web service of the tests that talk to the maker's service.
#include "LocalWebService.h"

#include <strings.h>

#include <iterator>
#include <stdexcept>

namespace testsupport {

std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    return values;
}

LocalWebService::LocalWebService() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Without a socket the accept loop would never run, and the wait below never end.
    if (port_ <= 0) throw std::runtime_error("LocalWebService cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket is bound, so connections queue from here on; this only waits for the accept loop.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalWebService::~LocalWebService() {
    server_.stop();
    thread_.join();
}

void LocalWebService::script(const std::string& method, const std::string& target,
                             std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[method + " " + target];
    for (auto& answer : answers) queue.push_back(std::move(answer));
}

void LocalWebService::scriptInstead(const std::string& method, const std::string& target,
                                    std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    scripts_[method + " " + target].assign(std::make_move_iterator(answers.begin()),
                                           std::make_move_iterator(answers.end()));
}

std::vector<RecordedRequest> LocalWebService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> LocalWebService::requests(const std::string& method, const std::string& target) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : requests())
        if (request.method == method && request.target == target) matching.push_back(request);
    return matching;
}

void LocalWebService::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LocalWebService::handle(const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer answer{404, R"({"error":"not scripted"})", "application/json", {}, false};
    {
        std::lock_guard lock(mutex_);
        RecordedRequest recorded{request.method, request.target, request.body, {}};
        for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
        requests_.push_back(std::move(recorded));
        auto it = scripts_.find(request.method + " " + request.target);
        if (it != scripts_.end() && !it->second.empty()) {
            answer = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
        }
    }
    if (answer.beforeAnswering) answer.beforeAnswering();
    response.status = answer.status;
    if (answer.dropConnection) {
        response.set_content_provider(1024, answer.contentType.c_str(),
                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    response.set_content(answer.body, answer.contentType.c_str());
}

}  // namespace testsupport
