// A check run beside every view screenshot: a word-wrapped label that a layout
// gave less height than its lines take at its width shows only its first
// line(s), and a screenshot can hide that from a test comparing texts. The
// line-limited text widgets cut on purpose and are not labels, so they are
// not looked at.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <string>

namespace testsupport {

inline void expectWrappedLabelsUncut(const QWidget& root, const std::string& where) {
    QList<const QLabel*> labels;
    if (const auto* self = qobject_cast<const QLabel*>(&root)) labels.append(self);
    for (const QLabel* label : root.findChildren<const QLabel*>()) labels.append(label);
    for (const QLabel* label : labels) {
        if (!label->wordWrap() || label->text().isEmpty()) continue;
        if (label != &root && !label->isVisibleTo(&root)) continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << where << ": \"" << label->text().toStdString() << "\" is cut at width " << label->width();
    }
}

}  // namespace testsupport
