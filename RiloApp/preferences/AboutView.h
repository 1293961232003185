// The About tab: the product mark, name, a one-line description, the fixed
// version text and the tagline.
#pragma once

#include <QWidget>

namespace rilo {

class AboutView : public QWidget {
public:
    explicit AboutView(QWidget* parent = nullptr);

    // Fixed on purpose: the tab names the release it describes, not the build.
    static constexpr const char* versionText = "Version 0.1.0 (MVP)";
};

}  // namespace rilo
