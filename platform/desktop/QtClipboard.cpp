// QClipboard behind the clipboard interface.
#include "platform/desktop/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/desktop/DesktopError.h"

namespace platform {

struct QtClipboard::Impl {
    QClipboard* clipboard = nullptr;
    QMetaObject::Connection changes;
    std::uint64_t changeCount = 0;
};

QtClipboard::QtClipboard() : impl_(std::make_unique<Impl>()) {
    if (QGuiApplication::instance() == nullptr) throw DesktopError("The clipboard needs a running Qt application");
    impl_->clipboard = QGuiApplication::clipboard();
    Impl* impl = impl_.get();
    impl_->changes = QObject::connect(impl_->clipboard, &QClipboard::dataChanged, [impl] { ++impl->changeCount; });
}

QtClipboard::~QtClipboard() {
    QObject::disconnect(impl_->changes);
}

ClipboardContents QtClipboard::contents() {
    ClipboardContents result;
    const QMimeData* data = impl_->clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return result;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        result.formats.emplace_back(format.toStdString(), std::string(bytes.constData(), bytes.size()));
    }
    return result;
}

std::optional<std::string> QtClipboard::text() {
    const QMimeData* data = impl_->clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtClipboard::setText(const std::string& text) {
    impl_->clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtClipboard::setContents(const ClipboardContents& contents) {
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : contents.formats) {
        data->setData(QString::fromStdString(format), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    // The clipboard takes ownership of the data.
    impl_->clipboard->setMimeData(data.release(), QClipboard::Clipboard);
}

void QtClipboard::clear() {
    impl_->clipboard->clear(QClipboard::Clipboard);
}

std::uint64_t QtClipboard::changeCount() {
    return impl_->changeCount;
}

}  // namespace platform
