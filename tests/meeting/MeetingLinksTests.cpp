#include <gtest/gtest.h>

#include "meeting/MeetingLinks.h"

namespace {

using rilo::extractMeetingURL;

TEST(MeetingLinks, FindsTheFirstServicesLinkInNotesLocationAndURL) {
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        std::optional<std::string> notes;
        std::optional<std::string> location;
        std::optional<std::string> url;
        std::optional<std::string> link;
    } cases[] = {
        {"the service order beats the position in the text",
         "Teams: https://teams.microsoft.com/l/meetup-join/19%3ameeting", "https://us02web.zoom.us/j/8123?pwd=x", none,
         "https://us02web.zoom.us/j/8123?pwd=x"},
        {"a link among other words", "Dial in via https://meet.google.com/abc-defg-hij today", none, none,
         "https://meet.google.com/abc-defg-hij"},
        {"a Meet link ends after its third letter run", none, none, "https://meet.google.com/abc-defg-hij?authuser=0",
         "https://meet.google.com/abc-defg-hij"},
        {"a Zoom link without a subdomain", "https://zoom.us/j/8123", none, none, none},
        {"a Webex site with digits", none, "https://acme1.webex.com/meet/ann", none, none},
        {"a Webex site with a hyphen", none, "https://my-site.webex.com/meet/ann", none, none},
        {"a Webex site", none, "https://acme.webex.com/meet/ann", none, "https://acme.webex.com/meet/ann"},
        {"a closing parenthesis stays in the link", "(https://acme.zoom.us/j/42)", none, none,
         "https://acme.zoom.us/j/42)"},
        {"a closing angle bracket stays in the link", "<https://teams.microsoft.com/l/meetup-join/abc>", none, none,
         "https://teams.microsoft.com/l/meetup-join/abc>"},
        {"the link ends at the space that joins the texts", "https://acme.webex.com/j", "Room 4", none,
         "https://acme.webex.com/j"},
        {"FaceTime", none, none, "facetime://ann@example.org", "facetime://ann@example.org"},
        {"matching is case-sensitive", "HTTPS://acme.zoom.us/j/42 https://Meet.google.com/abc-defg-hij", none, none,
         none},
        {"no texts", none, none, none, none},
    };
    for (const auto& c : cases) EXPECT_EQ(extractMeetingURL(c.notes, c.location, c.url), c.link) << c.name;
}

TEST(MeetingLinks, AVeryLongTokenInAnInvitationIsReadWithoutTrouble) {
    const std::string teams = "https://teams.microsoft.com/l/meetup-join/" + std::string(1'000'000, 'x');
    EXPECT_EQ(extractMeetingURL("Join: " + teams + " now", std::nullopt, std::nullopt), teams);
    EXPECT_EQ(extractMeetingURL(std::string(1'000'000, 'y'), std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
