#pragma once
// Turns the operating system's file-open events into argument lists for the controller. The
// paths and links collect until the main window exists (a target is set); then each batch is
// handed over by a queued call of the target's onArgumentsReceived(QStringList).

#include <QObject>
#include <QPointer>
#include <QStringList>

class FileOpenForwarder : public QObject
{
public:
    explicit FileOpenForwarder(QObject *parent = nullptr);

    void setTarget(QObject *target);
    QObject *target() const { return m_target; }
    QStringList pending() const { return m_pending; }

    // Hands every pending entry to the target in one call, when there is a target.
    void flush();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QObject> m_target;
    QStringList m_pending;
};
