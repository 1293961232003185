// The main window's integrations page: the four outside services Wrenly can
// feed, each with a "Connect" button that opens the web dashboard's
// integrations page in the browser. The application keeps no integration
// state of its own.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace rilo {

class IntegrationsContent : public QWidget {
public:
    using OpenURL = std::function<void(const std::string& url)>;

    // `dashboardBase`: where the web dashboard lives; `openURL` hands an
    // address to the default browser.
    IntegrationsContent(std::string dashboardBase, OpenURL openURL, QWidget* parent = nullptr);

    // What every row's "Connect" does.
    void connectIntegration();

private:
    std::string dashboardBase_;
    OpenURL openURL_;
};

}  // namespace rilo
