// Edit > Preferences: the rules pages are read by and what Check does, as the
// command line's options set them; what it holds is kept between runs.
#pragma once

#include <QDialog>

#include "WindowSettings.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QSpinBox;

class TSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingsDialog(const TWindowSettings& settings, QWidget* parent = nullptr);

  // The settings as the fields hold them now.
  TWindowSettings Settings() const;

  // OK takes the settings only when they are valid; otherwise the dialog says
  // why and stays open.
  void accept() override;

  QComboBox* ruleSetBox = nullptr;
  QCheckBox* fragmentsBox = nullptr;
  QPlainTextEdit* excludeEdit = nullptr;  // one pattern a line
  QPlainTextEdit* includeEdit = nullptr;
  QSpinBox* timeoutBox = nullptr;  // seconds
  QSpinBox* hostJobsBox = nullptr;
  QSpinBox* parallelBox = nullptr;
  QLabel* errorLabel = nullptr;  // why OK was refused
  QDialogButtonBox* buttons = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* fields_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  bool placed_ = false;
};
