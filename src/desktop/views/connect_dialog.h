// ConnectDialog: "Connect by Address…": asks for HOST:PORT, probes it through
// AppModel::connectByAddress and closes once a phone answered (its row is then listed);
// a wrong address or a failed probe is explained in the dialog. GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <utility>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorbits::desktop {

class Spinner;

class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectDialog(AppModel& model, QWidget* parent = nullptr);

    // HOST:PORT with a host name or dotted IPv4 address and a port from 1 to 65535; a
    // bare host takes the phone's standard port.
    static std::optional<std::pair<std::string, int>> parseAddress(const QString& text);

    QLineEdit* addressField() const { return address_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* errorLabel() const { return error_; }

private:
    void tryConnect();
    void setWorking(bool working);
    AppModel& model_;
    QLineEdit* address_;
    QLabel* error_;
    Spinner* spinner_;
    QPushButton* connect_;
    bool working_ = false;
};

}  // namespace zorbits::desktop
