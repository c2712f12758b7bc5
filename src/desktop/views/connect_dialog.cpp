/*
 * Checks a typed address locally, then has the model probe it while the dialog stays open.
 * tryConnect runs the sequence: parseAddress either refuses the text with a message or yields host
 * and port, setWorking locks the input, and the model's callback unlocks it and then closes the
 * dialog or shows the failure for another try. working_ marks a probe under way and, with the
 * text, decides whether the button is enabled.
 */
#include "desktop/views/connect_dialog.h"

#include "desktop/views/view_parts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorbits::desktop {

std::optional<std::pair<std::string, int>> ConnectDialog::parseAddress(const QString& typed) {
    const QString text = typed.trimmed();
    // Splits at the last colon; an earlier one stays in the host and fails the character test, so
    // "fe80::1" is refused.
    const qsizetype colon = text.lastIndexOf(':');
    const QString host = colon < 0 ? text : text.left(colon);
    int port = Zorbits::phonePort;
    if (colon >= 0) {
        bool ok = false;
        const QString portText = text.mid(colon + 1);
        port = portText.toInt(&ok);
        // The first-digit test refuses "+80", which toInt would accept. "host:" fails as empty,
        // and ports 0 and 65536 fail the range.
        if (!ok || portText.isEmpty() || !portText.front().isDigit() || port < 1 || port > 65535) return std::nullopt;
    }
    // The empty test comes first because front and back need a character; 253 is the longest a DNS
    // name can be in text form.
    if (host.isEmpty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '-')
        return std::nullopt;
    // Only ASCII letters pass, so an international name has to be typed in its "xn--" form.
    for (const QChar c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return std::nullopt;
    return std::pair<std::string, int>(host.toStdString(), port);
}

ConnectDialog::ConnectDialog(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      address_(new QLineEdit(this)),
      error_(new QLabel(this)),
      spinner_(new Spinner(16, this)),
      connect_(new QPushButton("Connect", this)) {
    setWindowTitle(QString::fromUtf8("Connect by Address"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* intro = new QLabel("Where phones are not announced on the network, type the address the phone shows.", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Address:", this);
    row->addWidget(label);
    address_->setPlaceholderText("192.168.1.20:47265");
    address_->setAccessibleName("Address");
    address_->setMinimumWidth(address_->fontMetrics().horizontalAdvance(QStringLiteral("192.168.100.200:47265")) + 24);
    label->setBuddy(address_);
    row->addWidget(address_, 1);
    layout->addLayout(row);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(error_, Tone::orange);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QDialogButtonBox(this);
    connect_->setDefault(true);
    connect_->setAccessibleName("Connect");
    buttons->addButton(connect_, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* bottom = new QHBoxLayout;
    spinner_->hide();
    bottom->addWidget(spinner_);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::tryConnect);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(address_, &QLineEdit::textChanged, this, [this] { connect_->setEnabled(!working_ && !address_->text().trimmed().isEmpty()); });
    // textChanged fires only on a change, so the empty field's state has to be set here.
    connect_->setEnabled(false);
}

void ConnectDialog::setWorking(bool working) {
    working_ = working;
    spinner_->setVisible(working);
    // Read-only instead of disabled, so the field keeps the focus during the probe.
    address_->setReadOnly(working);
    connect_->setEnabled(!working && !address_->text().trimmed().isEmpty());
}

void ConnectDialog::tryConnect() {
    if (working_) return;
    const auto address = parseAddress(address_->text());
    if (!address) {
        error_->setText(QString("%1 is not HOST:PORT (for example 192.168.1.20:47265).").arg(address_->text().trimmed()));
        error_->show();
        growToFit(this);
        return;
    }
    error_->hide();
    // Set before the call, so that even a callback run at once would end with the input unlocked.
    setWorking(true);
    // The callback uses this, so it must not run once the dialog is destroyed. An empty failure
    // means success.
    model_.connectByAddress(address->first, address->second, this, [this](std::optional<std::string> failure) {
        setWorking(false);
        if (!failure) {
            accept();
            return;
        }
        error_->setText(qs(*failure));
        error_->show();
        growToFit(this);
    });
}

}  // namespace zorbits::desktop
