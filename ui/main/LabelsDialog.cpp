/*
 * Lets the user rename or delete labels, one request at a time. rename() and remove() check the
 * choice and hand it to start(), which stores the names and sends the request; finished() then
 * updates the list and emits labelChanged, or shows why it failed. A non-null op_ means a request
 * is running, and updateButtons() turns that into what can be clicked, so it has to run after each
 * change of op_.
 */
#include "LabelsDialog.h"

#include "protocol/LabelChanges.h"
#include "ui/common/MessageBox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarnbox::ui {

using protocol::LabelChange;

LabelsDialog::LabelsDialog(EngineBridge& bridge, const std::vector<std::string>& labels, QWidget* parent)
    : QDialog(parent), bridge_(bridge)
{
    setObjectName(QStringLiteral("LabelsDialog"));
    setWindowTitle(QStringLiteral("Labels"));
    // The window deletes itself on close, so it must be made with new and not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("LabelList"));
    list_->setAccessibleName(QStringLiteral("Labels"));
    for (const std::string& label : labels)
        list_->addItem(QString::fromStdString(label));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("LabelName"));
    name_->setAccessibleName(QStringLiteral("New name"));
    name_->setMaxLength(40);
    rename_ = new QPushButton(QStringLiteral("&Rename"));
    rename_->setObjectName(QStringLiteral("RenameLabel"));
    delete_ = new QPushButton(QStringLiteral("&Delete\u2026"));
    delete_->setObjectName(QStringLiteral("DeleteLabel"));
    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("LabelState"));
    state_->setTextFormat(Qt::PlainText); // the service's words, never markup
    state_->setWordWrap(true);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);

    auto* nameRow = new QHBoxLayout;
    auto* nameCaption = new QLabel(QStringLiteral("New &name:"));
    nameCaption->setBuddy(name_);
    nameRow->addWidget(nameCaption);
    nameRow->addWidget(name_, 1);
    nameRow->addWidget(rename_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(nameRow);
    auto* lower = new QHBoxLayout;
    lower->addWidget(delete_);
    lower->addStretch(1);
    lower->addWidget(close);
    layout->addWidget(state_);
    layout->addLayout(lower);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(list_, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        name_->setText(text);
        // Called directly as well, because setText() emits no textChanged when the field already
        // holds that text, and the buttons depend on the chosen row too.
        updateButtons();
    });
    connect(name_, &QLineEdit::textChanged, this, &LabelsDialog::updateButtons);
    connect(name_, &QLineEdit::returnPressed, this, &LabelsDialog::rename);
    connect(rename_, &QPushButton::clicked, this, &LabelsDialog::rename);
    connect(delete_, &QPushButton::clicked, this, &LabelsDialog::remove);
    // Keeps Enter from clicking Rename or Delete as the dialog's default button; Enter in the name
    // field already reaches rename() through returnPressed.
    rename_->setAutoDefault(false);
    delete_->setAutoDefault(false);
    // Done after the connections, so that choosing the first row also fills the name field.
    if (list_->count() > 0)
        list_->setCurrentRow(0);
    else
        state_->setText(QStringLiteral("This account has no labels yet."));
    updateButtons();
    resize(360, 300);
}

// A label that is not in the list leaves the present choice alone.
void LabelsDialog::choose(const std::string& label)
{
    const auto found = list_->findItems(QString::fromStdString(label), Qt::MatchExactly);
    if (!found.isEmpty())
        list_->setCurrentItem(found.front());
}

// An empty string stands for no chosen row; the callers test for that.
std::string LabelsDialog::chosen() const
{
    const QListWidgetItem* item = list_->currentItem();
    return item != nullptr ? item->text().toStdString() : std::string();
}

void LabelsDialog::updateButtons()
{
    const bool idle = op_ == nullptr;
    const std::string from = chosen();
    // Compared after trimming: with "work" chosen, typing "work " leaves Rename disabled.
    rename_->setEnabled(idle && !from.empty() && name_->text().trimmed().toStdString() != from);
    delete_->setEnabled(idle && !from.empty());
    // The chosen row cannot be changed by the user while its request runs.
    list_->setEnabled(idle);
}

void LabelsDialog::rename()
{
    const std::string from = chosen();
    const std::string to = name_->text().trimmed().toStdString();
    // Enter in the name field gets here even when the Rename button is disabled, so the conditions
    // are tested again.
    if (op_ != nullptr || from.empty())
        return;
    if (const std::string problem = protocol::LabelChangeProblem(LabelChange::Rename, from, to); !problem.empty()) {
        state_->setText(QString::fromStdString(problem));
        return;
    }
    start(LabelChange::Rename, from, to);
}

void LabelsDialog::remove()
{
    const std::string from = chosen();
    if (op_ != nullptr || from.empty())
        return;
    const QString question =
        QStringLiteral("Delete the label \"%1\"? Its conversations stay where they are, without it.")
            .arg(QString::fromStdString(from));
    if (MessageBox::warning(this, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    start(LabelChange::Delete, from, {});
}

// Keeps the names as sent, since the name field stays editable while the request runs. finished()
// reads an empty to_ as a deletion, so a rename needs a name that is not empty.
void LabelsDialog::start(LabelChange change, const std::string& from, const std::string& to)
{
    from_ = from;
    to_ = to;
    state_->setText(change == LabelChange::Rename ? QStringLiteral("Renaming\u2026")
                                                  : QStringLiteral("Deleting\u2026"));
    op_ = bridge_.labelChange(change, from, to);
    connect(op_.get(), &Operation::finished, this, &LabelsDialog::finished);
    // Has to follow the assignment to op_, or the controls would stay enabled during the request.
    updateButtons();
}

void LabelsDialog::finished(const engine::Outcome& outcome)
{
    // Releasing empties op_ at once, so the window counts as idle from here on, while the object
    // itself lives until its signal has returned.
    op_.release()->deleteLater(); // it is still telling its end
    if (outcome.ok()) {
        const auto found = list_->findItems(QString::fromStdString(from_), Qt::MatchExactly);
        for (QListWidgetItem* item : found) {
            // Deleting an item takes it out of the list widget; if it was the current one, the
            // choice moves on and the name field follows. The loop runs over a separate list of
            // pointers, so this does not disturb it.
            if (to_.empty())
                delete item;
            else
                item->setText(QString::fromStdString(to_));
        }
        // Both names go into one arg() call, so a label that itself contains "%2" is not filled in
        // a second time.
        state_->setText(to_.empty() ? QStringLiteral("\"%1\" has been deleted.").arg(QString::fromStdString(from_))
                                    : QStringLiteral("\"%1\" is now \"%2\".")
                                          .arg(QString::fromStdString(from_), QString::fromStdString(to_)));
        emit labelChanged(from_, to_);
    } else {
        // On failure the list keeps its old names, and a failure without a message gets a general
        // sentence.
        const QString why = QString::fromStdString(outcome.message);
        state_->setText(why.isEmpty() ? QStringLiteral("The label could not be changed.") : why);
    }
    // Needed on both paths to enable the list again. After renaming "work" to "job" with "job"
    // still in the field, Rename stays disabled because the names now match.
    updateButtons();
}

} // namespace tarnbox::ui
