// The session bus name and the lock file that keep Wrenly to one instance.
#include "RiloApp/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace rilo {

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString activate = QStringLiteral("Activate");
// A first start still opening its store answers once its event loop runs.
constexpr int answerTimeoutMilliseconds = 5000;

// The object path the desktop derives from a well-known name.
QString objectPath(const std::string& name) {
    QString path = "/" + QString::fromStdString(name);
    path.replace('.', '/');
    path.replace('-', '_');
    return path;
}

}  // namespace

class SingleInstance::ActivationObject final : public QDBusVirtualObject {
public:
    void setShow(std::function<void()> show) { show_ = std::move(show); }

    QString introspect(const QString&) const override {
        return "<interface name=\"" + applicationInterface +
               "\">\n"
               "  <method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>\n"
               "</interface>\n";
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const bool ours = message.interface().isEmpty() || message.interface() == applicationInterface;
        if (message.type() != QDBusMessage::MethodCallMessage || !ours || message.member() != activate) return false;
        connection.send(message.createReply());
        // Shown from the event loop, whichever thread the bus delivers on.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (show_) show_();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void()> show_;
};

SingleInstance::SingleInstance(const std::string& name, const std::optional<std::filesystem::path>& runtimeFolder) {
    if (!claimName(name)) {
        first_ = false;
        return;
    }
    // Also with the name owned: a Wrenly started without the bus holds only the lock.
    if (runtimeFolder && !claimLock(*runtimeFolder, name)) {
        first_ = false;
        std::cerr << "Wrenly is already running in this session.\n";
        return;
    }
    if (ownedName_.empty() && lockFile_ < 0) {
        std::cerr << "Wrenly cannot tell whether it is already running: there is neither a session bus nor "
                     "XDG_RUNTIME_DIR.\n";
    }
}

SingleInstance::~SingleInstance() {
    if (!ownedName_.empty()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.interface()->unregisterService(QString::fromStdString(ownedName_));
    }
    if (activation_) QDBusConnection::sessionBus().unregisterObject(QString::fromStdString(objectPath_));
    if (lockFile_ >= 0) close(lockFile_);
}

void SingleInstance::onShowRequested(std::function<void()> show) {
    if (activation_) activation_->setShow(std::move(show));
}

bool SingleInstance::claimName(const std::string& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return true;
    const QString service = QString::fromStdString(name);
    const QString path = objectPath(name);
    // The object comes before the name, so that whoever finds the name can call it.
    activation_ = std::make_unique<ActivationObject>();
    objectPath_ = path.toStdString();
    if (!bus.registerVirtualObject(path, activation_.get())) {
        activation_.reset();
        return true;
    }
    // Two tries: the one holding the name may quit between the refusal and the call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply = bus.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) return true;  // the bus would not say; the lock decides
        if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            ownedName_ = name;
            return true;
        }
        auto call = QDBusMessage::createMethodCall(service, path, applicationInterface, activate);
        call << QVariantMap();
        const QDBusMessage answer = bus.call(call, QDBus::Block, answerTimeoutMilliseconds);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            std::cerr << "Wrenly is already running; its window was brought forward.\n";
            return false;
        }
        const QString error = answer.errorName();
        if (error != "org.freedesktop.DBus.Error.ServiceUnknown" &&
            error != "org.freedesktop.DBus.Error.NameHasNoOwner") {
            std::cerr << "Wrenly is already running, but did not answer the request to show its window ("
                      << error.toStdString() << ").\n";
            return false;
        }
    }
    return true;
}

bool SingleInstance::claimLock(const std::filesystem::path& runtimeFolder, const std::string& name) {
    const std::string path = (runtimeFolder / (name + ".lock")).string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::cerr << "Wrenly cannot open its lock file " << path << ": " << std::strerror(errno) << "\n";
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return false;
        std::cerr << "Wrenly cannot lock " << path << ": " << std::strerror(error) << "\n";
        return true;
    }
    lockFile_ = fd;
    return true;
}

}  // namespace rilo
