// What the Qt runtime benches measure on: a display (Xvfb when there is none), a QApplication, and a
// host widget with the runtime's Picture1 (352 by 288) shown and left to settle, so the window's first
// paint counts in no figure.
#pragma once

#include "XvfbDisplay.h"

#include <calmora/Runtime.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

namespace calmora::bench {

class QtBenchWindow {
public:
    QtBenchWindow(int& argc, char** argv) {
        if (!display_.available()) return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc, argv);
        host_ = std::make_unique<QWidget>();
        forms_ = calmora::CreateQtRuntime(host_.get());
        picture_ = forms_->CreatePictureBox("Picture1", {0, 0, 352, 288});
        host_->show();
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
    }

    bool available() const { return display_.available(); }
    const std::string& problem() const { return display_.problem(); }
    const std::string& display() const { return display_.display(); }
    calmora::Forms& forms() { return *forms_; }
    calmora::PictureBox& picture() { return *picture_; }

private:
    calmora::testing::XvfbDisplay display_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<calmora::Forms> forms_;
    std::unique_ptr<calmora::PictureBox> picture_;
};

}  // namespace calmora::bench
