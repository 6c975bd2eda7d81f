// Quitting while a modal box is open: Qt drops the window's close request and its Ctrl+Q while a box
// blocks it. This remembers either and closes the window as soon as the box is closed, before the
// control (which may have opened the box inside one of its calls) goes on.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace calmora::host {

class DeferredQuit final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit DeferredQuit(QWidget& window);
    ~DeferredQuit() override;

    bool pending() const { return !box_.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void Request();

    QWidget& window_;
    QPointer<QDialog> box_;  // the box whose closing closes the window
    unsigned deleteWindowAtom_ = 0;
    unsigned protocolsAtom_ = 0;
};

}  // namespace calmora::host
