#pragma once
// The one translator installed on the application: every translation request of Qt (every
// qsTr() of the QML, every tr() of the program, Qt's own texts) goes to AppController::trans.
// The context, disambiguation and count are ignored, so one English text has one translation
// everywhere. Requests may come from any thread: trans reads the settings store through an
// object of its own and the built-in table is read-only once built.

#include <QTranslator>

class AppController;

class DynamicTranslator : public QTranslator
{
public:
    // Created by the controller as its child; the controller installs it.
    explicit DynamicTranslator(AppController *controller);
    // Leaves the application's translators while still whole: the removal waits for the
    // translations other threads are running through it.
    ~DynamicTranslator() override;

    // The controller's text for `sourceText`, or a null text (Qt then keeps the source) when
    // the source is null or the result equals it.
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;

private:
    AppController *m_controller;
};
