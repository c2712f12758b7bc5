/*
 * Keeps the last known text in value_ and compares each change with it, so that only edits not
 * already recorded there are announced.
 */
#include "desktop/views/search_field.h"

#include "desktop/views/icons.h"

#include <QAction>
#include <QEvent>

namespace zorbits::desktop {

SearchField::SearchField(const QString& prompt, QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    icon_ = addAction(QIcon(), QLineEdit::LeadingPosition);
    paintIcon();
    setPrompt(prompt);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text == value_) return;
        value_ = text;
        emit valueChanged(value_);
    });
}

void SearchField::setValue(const QString& value) {
    // Must precede setText: the textChanged it triggers then finds value_ equal and valueChanged
    // stays silent.
    value_ = value;
    if (text() != value) setText(value);
}

void SearchField::setPrompt(const QString& prompt) {
    setPlaceholderText(prompt);
    setAccessibleName(prompt);
}

void SearchField::paintIcon() {
    const QIcon themed = QIcon::fromTheme("edit-find-symbolic", QIcon::fromTheme("edit-find"));
    // The fallback glyph is coloured from the palette, hence the repaint on PaletteChange.
    icon_->setIcon(themed.isNull() ? glyphIcon(Glyph::search, colors::secondary(palette())) : themed);
}

void SearchField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) paintIcon();
    QLineEdit::changeEvent(event);
}

}  // namespace zorbits::desktop
