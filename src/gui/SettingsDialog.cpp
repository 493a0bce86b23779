/*
 * Builds a form from a settings value and gives the edited values back as a new one. The
 * constructor fills the fields, Settings() reads them at any time, and accept() passes that
 * reading through SettingsError and closes the dialog only when the message comes back empty. Size
 * and place are chosen at the first show, when showEvent hands the wanted outer rectangle to
 * FitToScreen. Nothing here stores the result: the caller reads it from Settings().
 */
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "RuleSets.h"
#include "ScreenFit.h"

namespace {

// Lines are tested trimmed but kept as typed, so outer spaces stay part of a pattern: "a b", an
// empty line and " c" give "a b" and " c".
QStringList lines(const QPlainTextEdit* edit) {
  QStringList out;
  for (const QString& line : edit->toPlainText().split(QLatin1Char('\n'))) {
    // A pattern may hold spaces inside, but an empty line is no pattern.
    if (!line.trimmed().isEmpty()) out.append(line);
  }
  return out;
}

QPlainTextEdit* patternEdit(const QStringList& patterns, const QString& tip) {
  auto* edit = new QPlainTextEdit(patterns.join(QLatin1Char('\n')));
  edit->setToolTip(tip);
  edit->setTabChangesFocus(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Room for three lines and 12 pixels more, 60 in all at a line spacing of 16; further patterns
  // scroll.
  edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
  return edit;
}

QSpinBox* countBox(int value, int most, const QString& suffix) {
  auto* box = new QSpinBox;
  // 0 can be typed, so that OK can say why it is refused.
  box->setRange(0, most);
  // The range has to be set first: a new QSpinBox runs from 0 to 99 and setValue clamps, so 300
  // would turn into 99.
  box->setValue(value);
  box->setSuffix(suffix);
  return box;
}

}  // namespace

TSettingsDialog::TSettingsDialog(const TWindowSettings& settings, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Preferences"));

  ruleSetBox = new QComboBox;
  for (const TRuleSet& rules : RuleSets()) {
    ruleSetBox->addItem(QString::fromUtf8(rules.name.data(), qsizetype(rules.name.size())));
    ruleSetBox->setItemData(
        ruleSetBox->count() - 1,
        QString::fromUtf8(rules.description.data(), qsizetype(rules.description.size())),
        Qt::ToolTipRole);
  }
  // Selects the entry with this text; a name that is not in the list leaves the first entry
  // chosen.
  ruleSetBox->setCurrentText(settings.ruleSet);
  fragmentsBox = new QCheckBox(QStringLiteral("Check that &fragments (#name) name an anchor"));
  fragmentsBox->setChecked(settings.checkFragments);
  // Only the web rules look at fragments.
  auto followRules = [this] {
    // This only greys the box: its tick stays and Settings() still reports it, so changing the
    // rules and back loses nothing.
    fragmentsBox->setEnabled(ruleSetBox->currentText() == QStringLiteral("web"));
  };
  connect(ruleSetBox, &QComboBox::currentTextChanged, this, followRules);
  // Run once by hand, since the signal was not yet connected when the first rule set was selected.
  followRules();

  auto* rulesGroup = new QGroupBox(QStringLiteral("Reading pages"));
  auto* rulesForm = new QFormLayout(rulesGroup);
  rulesForm->addRow(QStringLiteral("&Rules:"), ruleSetBox);
  rulesForm->addRow(fragmentsBox);

  const QString patternTip = QStringLiteral(
      "Regular expressions (RE2), one a line, matched anywhere in a web link as written or in "
      "its address");
  excludeEdit = patternEdit(settings.excludes, patternTip);
  includeEdit = patternEdit(settings.includes, patternTip);
  timeoutBox = countBox(settings.timeoutSeconds, 3600, QStringLiteral(" s"));
  hostJobsBox = countBox(settings.hostJobs, 256, QString());
  parallelBox = countBox(settings.maxParallel, 256, QString());

  auto* checkGroup = new QGroupBox(QStringLiteral("Checking web links"));
  auto* checkForm = new QFormLayout(checkGroup);
  checkForm->addRow(QStringLiteral("&Leave out links matching:"), excludeEdit);
  checkForm->addRow(QStringLiteral("&But check links matching:"), includeEdit);
  checkForm->addRow(QStringLiteral("&Time-out of one request:"), timeoutBox);
  checkForm->addRow(QStringLiteral("Requests at once to one &host:"), hostJobsBox);
  checkForm->addRow(QStringLiteral("Requests at once in &all:"), parallelBox);

  errorLabel = new QLabel;
  errorLabel->setWordWrap(true);
  errorLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
  errorLabel->hide();

  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &TSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The fields scroll when a small screen (or a large scale factor) leaves no
  // room for them all; the message and the buttons stay in sight.
  auto* fields = new QWidget;
  auto* fieldColumn = new QVBoxLayout(fields);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->addWidget(rulesGroup);
  fieldColumn->addWidget(checkGroup);
  auto* scroll = new QScrollArea;
  scroll->setWidget(fields);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The least height of the scrolling part; it enters the dialog's minimumSizeHint, below which
  // FitToScreen does not shrink the window.
  scroll->setMinimumHeight(60);
  auto* column = new QVBoxLayout(this);
  column->addWidget(scroll, 1);
  column->addWidget(errorLabel);
  column->addWidget(buttons);
  fields_ = fields;
  scroll_ = scroll;
}

void TSettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show places the dialog; shown again, it stays where the user left it.
  if (placed_) return;
  placed_ = true;
  // All the fields where the screen has room, centred over the window.
  QSize wanted = sizeHint();
  // The scroll area's hint may be less than the fields need, so its height is swapped for theirs.
  // With a dialog hint of 400, a scroll hint of 300, fields of 420 and no frame, the result is 400
  // - 300 + 420 = 520.
  wanted.setHeight(wanted.height() - scroll_->sizeHint().height() + fields_->sizeHint().height() +
                   2 * scroll_->frameWidth());
  QRect frame(QPoint(), wanted);
  const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  if (over)
    frame.moveCenter(over->frameGeometry().center());
  else if (const QScreen* where = screen())
    frame.moveCenter(where->availableGeometry().center());
  FitToScreen(this, frame);
}

TWindowSettings TSettingsDialog::Settings() const {
  TWindowSettings s;
  s.ruleSet = ruleSetBox->currentText();
  s.checkFragments = fragmentsBox->isChecked();
  s.excludes = lines(excludeEdit);
  s.includes = lines(includeEdit);
  s.timeoutSeconds = timeoutBox->value();
  s.hostJobs = hostJobsBox->value();
  s.maxParallel = parallelBox->value();
  return s;
}

void TSettingsDialog::accept() {
  // Checks the same reading of the fields that the caller gets from Settings() once the dialog has
  // closed.
  const QString error = SettingsError(Settings());
  if (error.isEmpty()) {
    QDialog::accept();
    return;
  }
  errorLabel->setText(error);
  errorLabel->show();
}
