// PairView: the detail of a phone that is not paired yet. It asks for the 6-digit code
// the phone shows and pairs through AppModel::pair; a failure's message appears in orange
// under the field, which is emptied for the next code. A USB device that cannot be used
// yet shows only its problem. GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace zorbits::desktop {

class Spinner;

class PairView : public QWidget {
    Q_OBJECT
public:
    PairView(AppModel& model, PhoneRow row, QWidget* parent = nullptr);

    // The same row (same id) with newer fields; the typed code and any error stay.
    void setRow(const PhoneRow& row);
    const PhoneRow& row() const { return row_; }

    // The code as it stands after cleaning a newly typed value: the first 6 digits, unless
    // the text is those digits with some white space among them and under 8 characters.
    static QString cleanCode(const QString& typed);

    // Starts pairing when the code has 6 digits, the row is connected and no attempt runs.
    void pairNow();

    QLineEdit* codeField() const { return code_; }
    QPushButton* pairButton() const { return pair_; }
    QLabel* errorLabel() const { return error_; }
    bool working() const { return working_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void styleCodeField();
    int digitCount() const;
    AppModel& model_;
    PhoneRow row_;
    bool working_ = false;
    bool cleaning_ = false;
    QLabel* icon_;
    QLabel* title_;
    QWidget* form_;
    QLabel* problem_;
    QLineEdit* code_;
    QLabel* error_;
    QPushButton* pair_;
    Spinner* spinner_;
    QLabel* status_;
};

}  // namespace zorbits::desktop
