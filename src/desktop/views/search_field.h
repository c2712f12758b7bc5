// SearchField: a search line edit kept in step with a text value it is bound to. Every
// edit (each keystroke, the clear button) reports the new text at once; setValue shows a
// change made elsewhere (clearing a filter from code) without disturbing typing, since
// the field is only touched when its text differs. GUI thread.
#pragma once

#include <QLineEdit>
#include <QString>

namespace zorbits::desktop {

class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(const QString& prompt = {}, QWidget* parent = nullptr);

    const QString& value() const { return value_; }
    void setValue(const QString& value);
    void setPrompt(const QString& prompt);

signals:
    void valueChanged(const QString& value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintIcon();
    QString value_;
    QAction* icon_ = nullptr;
};

}  // namespace zorbits::desktop
