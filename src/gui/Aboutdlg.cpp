#include "Aboutdlg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QWidget>
#include <algorithm>

#include "Twabout.h"

namespace {

// The user's long time format without its time zone: the stamp is already in
// local time, and the zone name Qt would print is today's, not the file's.
QString longTimeFormatWithoutZone(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    result += c;
  }
  return result.simplified();
}

}  // namespace

TAboutDlg::TAboutDlg(QObject* owner)
    : QObject(owner),
      fCopyright_(QStringLiteral("1996")),
      fWebPage_(QStringLiteral(SITELARK_WEB_PAGE)) {}

bool TAboutDlg::Execute() {
  QWidget* window = nullptr;
  if (auto* ownerWidget = qobject_cast<QWidget*>(parent())) window = ownerWidget->window();
  // Destroyed on every path out, also when the owner window went first.
  QPointer<TtwAboutBox> box = new TtwAboutBox(window);
  const auto destroyBox = qScopeGuard([&box] { delete box.data(); });

  box->ProductName->setText(QStringLiteral("%1 version %2").arg(fTitle_, GetVersionString()));
  box->Copyright->setText(fCopyright_ + QStringLiteral(" Tarrowind Software"));
  box->TimeStamp->setText(GetBuildTime());
  box->SetWebPageText(fWebPage_);
  return box->exec() == QDialog::Accepted;
}

QString TAboutDlg::GetVersionString() const {
#ifdef SITELARK_VERSION
  return VersionStringFrom(SITELARK_VERSION);
#else
  return VersionStringFrom(nullptr);
#endif
}

QString TAboutDlg::GetBuildTime() const {
  if (fDesigning_) return QStringLiteral("12/31/99 12:59:58 PM");
  return FileBuildTime(QCoreApplication::applicationFilePath());
}

QString VersionStringFrom(const char* compiledIn) {
  if (compiledIn == nullptr) return QString();
  // A product version is four 16-bit numbers; anything else counts as no version.
  QStringList parts = QString::fromLatin1(compiledIn).split(QLatin1Char('.'));
  if (parts.size() > 4) return QString();
  while (parts.size() < 4) parts.append(QStringLiteral("0"));
  QStringList numbers;
  for (const QString& part : parts) {
    const bool digits = !part.isEmpty() && std::all_of(part.cbegin(), part.cend(), [](QChar c) {
      return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const uint value = part.toUInt(&ok);
    if (!digits || !ok || value > 0xFFFF) return QString();
    numbers.append(QString::number(value));
  }
  return numbers.join(QLatin1Char('.'));
}

QString FileBuildTime(const QString& fileName) {
  const QDateTime written = QFileInfo(fileName).lastModified();
  if (!written.isValid()) return QString();
  // File times count in steps of two seconds, as a packed date-time keeps them.
  const QTime exact = written.time();
  const QTime time(exact.hour(), exact.minute(), exact.second() - exact.second() % 2);
  const QLocale locale;
  QString text = locale.toString(written.date(), QLocale::ShortFormat);
  if (time != QTime(0, 0)) {
    text += QLatin1Char(' ') + locale.toString(time, longTimeFormatWithoutZone(locale));
  }
  return text;
}
