// Helpers of the vocabulary tests: warnings echoed by the speech package's
// logger, and the failure text of an action.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/CapturedOutput.h"

namespace vocabularytest {

// The messages the logger echoed to standard error while `action` ran, in
// order; a message may itself hold line breaks.
inline std::vector<std::string> echoedMessages(const std::function<void()>& action) {
    testsupport::CapturedOutput captured(testsupport::CapturedOutput::Stream::standardError);
    action();
    const std::string echoed = captured.release();
    static const std::regex prefix(R"((^|\n)\[\d\d:\d\d:\d\d\.\d\d\d\] \[[A-Z]+\] \[[^\]]*\] )");
    std::vector<std::string> messages;
    std::size_t messageStart = std::string::npos;
    for (auto it = std::sregex_iterator(echoed.begin(), echoed.end(), prefix); it != std::sregex_iterator(); ++it) {
        if (messageStart != std::string::npos)
            messages.push_back(echoed.substr(messageStart, static_cast<std::size_t>(it->position()) - messageStart));
        messageStart = static_cast<std::size_t>(it->position() + it->length());
    }
    if (messageStart != std::string::npos) {
        std::string last = echoed.substr(messageStart);
        if (!last.empty() && last.back() == '\n') last.pop_back();
        messages.push_back(last);
    }
    return messages;
}

inline std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace vocabularytest
