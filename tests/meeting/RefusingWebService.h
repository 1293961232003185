// The local web service as a meeting recording meets it: a client pointed at
// it whose streaming-token request is refused. Kept apart from the local
// hub's header, which shares its request record's name.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

namespace meetingtest {

class RefusingWebService {
public:
    RefusingWebService();
    ~RefusingWebService();
    // Asks the local service for a streaming token; throws its refusal.
    [[nodiscard]] std::string fetchStreamingToken(std::stop_token stop);
    [[nodiscard]] std::size_t tokenRequests() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace meetingtest
