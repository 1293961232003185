// A stand-in for the maker's web service on 127.0.0.1: every request is
// recorded, and each "METHOD target" answers from a script (the last scripted
// answer repeats). Unscripted requests get 404 with a JSON error.
#pragma once

#include <httplib.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Every value of the header `name` (any letter case).
    [[nodiscard]] std::vector<std::string> headerValues(const std::string& name) const;
    [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct ScriptedAnswer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::function<void()> beforeAnswering;  // runs on the server's thread, e.g. to hold the answer
    bool dropConnection = false;            // the connection closes before the body has arrived

    static ScriptedAnswer json(int status, const nlohmann::json& body) {
        return {status, body.dump(), "application/json", {}};
    }
    static ScriptedAnswer text(int status, std::string body) { return {status, std::move(body), "text/html", {}}; }
    // A transport failure for the client: headers promise a body that never comes.
    static ScriptedAnswer dropped() { return {200, {}, "application/json", {}, true}; }
};

class LocalWebService {
public:
    LocalWebService();
    ~LocalWebService();
    LocalWebService(const LocalWebService&) = delete;
    LocalWebService& operator=(const LocalWebService&) = delete;

    [[nodiscard]] std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Appends answers for "METHOD target"; the last one repeats.
    void script(const std::string& method, const std::string& target, std::vector<ScriptedAnswer> answers);
    // Replaces what "METHOD target" answers, from the next request on (none:
    // it answers as if unscripted).
    void scriptInstead(const std::string& method, const std::string& target, std::vector<ScriptedAnswer> answers);
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests(const std::string& method, const std::string& target) const;
    void clearRequests();

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace testsupport
