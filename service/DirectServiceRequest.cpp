#include "service/DirectServiceRequest.h"

namespace rilo {

std::optional<platform::HttpRequest> directServicePost(RiloAPIClient& client, const std::string& path,
                                                       std::optional<std::string> body) {
    if (!client.isLoggedIn()) return std::nullopt;
    if (!client.hasUsableBaseURL()) throw RiloAPIError::invalidServiceAddress();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = client.baseURL() + path;
    request.timeoutSeconds = 60;
    request.headers.emplace_back("Content-Type", "application/json");
    if (auto token = client.authToken()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) request.body = std::move(*body);
    return request;
}

std::string notePath(std::string_view noteId, std::string_view action) {
    std::string path = "/api/notes/" + platform::percentEncodePathSegment(noteId);
    path.append("/").append(action);
    return path;
}

}  // namespace rilo
