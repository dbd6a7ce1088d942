// Forms of the product skin (":" + name + ".ui") loaded at run time into a
// host widget, with the launcher's own widget classes made by name and the
// host's slots connected by object name.
#pragma once

#include <QString>
#include <QUiLoader>

class QXUiLoader : public QUiLoader {
    Q_OBJECT
public:
    explicit QXUiLoader(QObject* parent = nullptr);
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                          const QString& name = QString()) override;
};

namespace Aurelis {

// The form's root widget (none without a host, or when the form cannot be
// read). With adopt, the root's child widgets, size policy, modality and
// style sheet move to the host.
QWidget* LoadForm(QWidget* host, const QString& formName, bool adopt);

}  // namespace Aurelis
