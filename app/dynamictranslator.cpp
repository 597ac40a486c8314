/*
 * Answers Qt's translation requests by passing the source text, read as UTF-8, to the controller's
 * trans and returning its answer.
 */
#include "dynamictranslator.h"

#include "appcontroller.h"

#include <QCoreApplication>

DynamicTranslator::DynamicTranslator(AppController *controller)
    : QTranslator(controller)
    , m_controller(controller)
{
}

DynamicTranslator::~DynamicTranslator()
{
    // At shutdown the application object may already be gone, and with it the list to leave.
    if (QCoreApplication::instance())
        QCoreApplication::removeTranslator(this);
}

QString DynamicTranslator::translate(const char *context, const char *sourceText, const char *disambiguation,
                                     int n) const
{
    Q_UNUSED(context);
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!sourceText)
        return {};
    const QString source = QString::fromUtf8(sourceText);
    const QString result = m_controller->trans(source);
    if (result == source)
        return {};
    return result;
}
