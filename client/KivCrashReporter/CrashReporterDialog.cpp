/*
 * Shows the crash window, gathers the facts of the report, uploads them with the dump and then
 * hands over to the launcher. The constructor builds the widgets, settles whether the product may
 * be stopped or restarted, fills in the texts and resolves version and crash times. Both buttons
 * follow one path: hide, submitReport, sendReport, launcher, close. That path blocks until the
 * user has closed the result box, so the launcher starts only afterwards. The dump is removed
 * after a successful upload and stays on disk when the user declines or the upload fails.
 */
#include "CrashReporterDialog.h"

#include "HTTPFormPost.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/NetAddress.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const wchar_t kProductKey[] = L"Software\\Dorvane\\Kiv";
const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
// Counted in QString units (UTF-16): a comment of 1500 units is cut to its first 1024 when the
// report is built, while the edit field itself sets no limit.
const int kCommentLimit = 1024;

// The result is a temporary, so a c_str() taken from it holds only until the end of the full
// expression, as in the log calls here. Don't keep the pointer.
std::wstring wide(const QString& text) { return text.toStdWString(); }

// A missing value and an empty one both come back as an empty string; callers choose their own
// fallback.
QString registryText(const wchar_t* name)
{
    std::wstring value;
    if (!registryGetString(kProductKey, name, value))
        return QString();
    return QString::fromStdWString(value);
}

} // namespace

// m_namedProduct is taken from the argument here because resolveVersion later fills m_productName
// for the unnamed case too; from then on the name's emptiness no longer tells the two cases apart.
CrashReporterDialog::CrashReporterDialog(const QString& dumpFile, const QString& moduleName,
                                         const QString& productName, const QString& version, bool control,
                                         QWidget* parent)
    : QDialog(parent),
      m_dumpFile(dumpFile),
      m_moduleName(moduleName),
      m_productName(productName),
      m_version(version),
      m_control(control),
      m_namedProduct(!productName.isEmpty())
{
    // The widgets must exist before retranslate() sets their texts, and m_control must have its
    // final value by then, since it decides the button texts and whether the restart button is
    // hidden.
    buildForm();
    logInfo(L"CrashReporterDialog: dumpFile:%ls, module: %ls, productName: %ls, version: %ls",
            wide(dumpFile).c_str(), wide(moduleName).c_str(), wide(productName).c_str(), wide(version).c_str());

    // An engine process crashed (the product itself still runs), or another
    // product uses the reporter: nothing to stop or restart.
    if (moduleName == QLatin1String("KivStreamerClient") || m_namedProduct)
        m_control = false;

    // Set while the window is still hidden: Qt hides a visible widget when its window flags
    // change, and it would need another show().
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    retranslate();
    resolveVersion();

    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    QApplication::alert(this);
}

void CrashReporterDialog::buildForm()
{
    setObjectName(QStringLiteral("CrashReporterDialog"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    resize(592, 366);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_3"));
    auto* rows = new QVBoxLayout;
    rows->setObjectName(QStringLiteral("verticalLayout"));
    outer->addLayout(rows);

    m_lblOops = new QLabel(this);
    m_lblOops->setObjectName(QStringLiteral("lblOops"));
    m_lblOops->setWordWrap(true);
    rows->addWidget(m_lblOops);
    rows->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_chkSendReport = new QCheckBox(this);
    m_chkSendReport->setObjectName(QStringLiteral("chkSendReport"));
    // Ticked before the toggled handler is connected, so the handler doesn't run for it; the group
    // box starts visible and enabled, which already fits a ticked box.
    m_chkSendReport->setChecked(true);
    rows->addWidget(m_chkSendReport);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    rows->addWidget(line);

    m_gpSendReport = new QGroupBox(this);
    m_gpSendReport->setObjectName(QStringLiteral("gpSendReport"));
    m_gpSendReport->setFlat(false);
    m_gpSendReport->setCheckable(false);
    auto* group = new QVBoxLayout(m_gpSendReport);
    group->setObjectName(QStringLiteral("verticalLayout_2"));
    m_edtComment = new QPlainTextEdit(m_gpSendReport);
    m_edtComment->setObjectName(QStringLiteral("edtComment"));
    m_edtComment->setMaximumHeight(120);
    group->addWidget(m_edtComment);
    auto* emailRow = new QHBoxLayout;
    emailRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_chkEmail = new QCheckBox(m_gpSendReport);
    m_chkEmail->setObjectName(QStringLiteral("chkEmail"));
    m_edtEmail = new QLineEdit(m_gpSendReport);
    m_edtEmail->setObjectName(QStringLiteral("edtEmail"));
    // Matches the e-mail check box, which starts unticked; the toggled handler keeps the two in
    // step from then on.
    m_edtEmail->setEnabled(false);
    emailRow->addWidget(m_chkEmail);
    emailRow->addWidget(m_edtEmail);
    group->addLayout(emailRow);
    rows->addWidget(m_gpSendReport);
    rows->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_lblRestart = new QLabel(this);
    m_lblRestart->setObjectName(QStringLiteral("lblRestart"));
    rows->addWidget(m_lblRestart);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    m_btnRestart = new QPushButton(this);
    m_btnRestart->setObjectName(QStringLiteral("btnRestart"));
    m_btnQuit = new QPushButton(this);
    m_btnQuit->setObjectName(QStringLiteral("btnQuit"));
    buttons->addWidget(m_btnRestart);
    buttons->addWidget(m_btnQuit);
    rows->addLayout(buttons);

    setTabOrder(m_gpSendReport, m_edtComment);
    setTabOrder(m_edtComment, m_chkEmail);
    setTabOrder(m_chkEmail, m_edtEmail);
    setTabOrder(m_edtEmail, m_btnRestart);
    setTabOrder(m_btnRestart, m_btnQuit);

    // Enabling comes before the focus request, as setFocus() does nothing on a disabled widget.
    connect(m_chkEmail, &QCheckBox::toggled, m_edtEmail, [this](bool on) {
        m_edtEmail->setEnabled(on);
        if (on)
            m_edtEmail->setFocus();
    });
    // Hides the comment and e-mail fields when no report is wanted. The focus call takes effect
    // only when ticking: after unticking, the comment field is disabled through its group box.
    connect(m_chkSendReport, &QCheckBox::toggled, m_gpSendReport, [this](bool on) {
        m_gpSendReport->setEnabled(on);
        m_gpSendReport->setVisible(on);
        m_edtComment->setFocus();
    });
    // The slots carry the names Qt's automatic connection by object name looks for. They are
    // connected by hand here, so a call to connectSlotsByName() would connect them a second time
    // and one click would submit twice.
    connect(m_btnQuit, &QPushButton::clicked, this, &CrashReporterDialog::on_btnQuit_clicked);
    connect(m_btnRestart, &QPushButton::clicked, this, &CrashReporterDialog::on_btnRestart_clicked);
}

void CrashReporterDialog::retranslate()
{
    setWindowTitle(tr("Kiv Crash Reporter"));
    m_lblOops->setText(tr("<b>Oops! Kiv had a problem and crashed. To help us diagnose and fix the problem, you can "
                          "send us a crash report.</b>"));
    m_chkSendReport->setText(tr("Tell Kiv about this crash so they can fix it"));
    m_gpSendReport->setTitle(tr("Comment :"));
    m_edtComment->setToolTip(tr("Add a comment"));
    m_chkEmail->setText(tr("Email me when more information is available :"));
    m_edtEmail->setToolTip(tr("Enter your email address here"));
    m_lblRestart->setText(tr("Your crash report will be submitted before you quit or restart."));
    m_btnRestart->setText(tr("Restart Kiv"));
    m_btnQuit->setText(tr("Quit Kiv"));

    // These overrides must follow the general texts above, which each call sets anew. The restart
    // button is not shown again anywhere, as m_control doesn't change after the constructor.
    if (!m_control) {
        m_btnRestart->hide();
        m_btnQuit->setText(tr("Continue"));
        m_lblRestart->setText(tr("Kiv will continue to run normally after you submit the report"));
    }
    // A named product also has m_control false, so this runs after the block above and replaces
    // its restart label, while the button keeps "Continue".
    if (m_namedProduct) {
        m_lblRestart->setText(tr("You will need to restart %1 after you submit the report").arg(m_productName));
        // The product name comes from a command line: plain text.
        m_lblOops->setTextFormat(Qt::PlainText);
        m_lblOops->setText(tr("Sorry!\n\n%1 had a problem and crashed.\n\nTo help us diagnose and fix the problem, "
                              "you can send us a crash report.")
                               .arg(m_productName));
    }
    // What leaves the machine, said where the user decides.
    m_chkSendReport->setToolTip(tr("The report holds the program's registers, stack trace and memory map, your "
                                   "comment, your e-mail address if you give it, the product version and this "
                                   "computer's network hardware address."));
}

void CrashReporterDialog::changeEvent(QEvent* event)
{
    // Qt sends this event when a translator is installed or removed; the same texts are then
    // chosen again from m_control and m_namedProduct.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

int64_t CrashReporterDialog::secondsBetween(uint32_t lastTick, uint32_t now)
{
    // The unsigned subtraction wraps, so a counter overflow between the crashes does no harm: last
    // 4294966296 and now 4000 differ by 5000 ms, giving 5. The cast makes a later last tick
    // negative: last 10000 and now 4000 give -6000 ms, so -6, returned as 0.
    const int64_t seconds = static_cast<int32_t>(now - lastTick) / 1000;
    return seconds < 0 ? 0 : seconds;
}

void CrashReporterDialog::resolveVersion()
{
    logDebug(L"[CrashReporterDialog::resolveVersion]");
    // For the product itself the registry replaces the version passed to the constructor. An
    // InstallName of "Home" gives "Kiv-Home", a missing one "Kiv-Unknown"; the build id has no
    // such fallback and stays empty.
    if (!m_namedProduct) {
        const QString installName = registryText(L"InstallName");
        m_productName = QStringLiteral("Kiv-") + (installName.isEmpty() ? QStringLiteral("Unknown") : installName);
        const QString version = registryText(L"Version");
        m_version = version.isEmpty() ? QStringLiteral("Unknown") : version;
        m_buildId = registryText(L"BuildID");
    } else {
        m_buildId.clear();
    }

    const uint32_t now = kiv::platform::GetTickCount();
    DWORD last = 0;
    // The old tick must be read before the new one is stored below, or the gap would come out as
    // 0. For the same reason a second call measures from the first. -1 means no earlier crash is
    // recorded, as distinct from 0 seconds.
    m_secondsSinceLastCrash = readRegistryDWORD(kProductKey, L"LastCrashTime", last) ? secondsBetween(last, now) : -1;

    logDebug(L"[CrashReporterDialog::resolveVersion] writing LastCrashTime: %d", static_cast<int>(now));
    writeRegistryDWORD(kProductKey, L"LastCrashTime", now);
    logDebug(L"[CrashReporterDialog::resolveVersion] writing LastCrashTime done");

    m_crashTime = QString::number(QDateTime::currentSecsSinceEpoch());
    logDebug(L"[CrashReporterDialog::resolveVersion] done");
}

// Without m_control this only sends the report, and the product is left running. Closing the
// window by other means sends nothing and starts no launcher.
void CrashReporterDialog::on_btnQuit_clicked(bool)
{
    hide();
    submitReport();
    if (m_control)
        startLauncher("--stop");
    close();
}

// Needs no test of m_control, because retranslate() hides the button when it is false.
void CrashReporterDialog::on_btnRestart_clicked(bool)
{
    hide();
    submitReport();
    startLauncher("--restartKiv");
    close();
}

void CrashReporterDialog::startLauncher(const char* option)
{
    // The program path is also the first entry of the argument list, ahead of the option. A failed
    // start is only logged, and the dialog closes all the same.
    const std::string launcher = kiv::platform::wideToFileName(CFileTools::getInstallBinFolder()) + "/KivLauncher";
    if (!kiv::platform::spawnDetached(launcher, {launcher, option}, {}))
        logWarn(L"Could not start %ls %ls", kiv::platform::utf8ToWide(launcher).c_str(),
                kiv::platform::utf8ToWide(option).c_str());
}

void CrashReporterDialog::submitReport()
{
    if (!m_chkSendReport->isChecked()) {
        logInfo(L"User cancelled reporting of crash %ls", wide(m_dumpFile).c_str());
        return;
    }
    // An address typed and then unticked is not sent, though the field still holds it.
    const QString email = m_chkEmail->isChecked() ? m_edtEmail->text() : QString();
    const QString comment = m_edtComment->toPlainText().left(kCommentLimit);
    // The network hardware address serves as the user id. The tooltip of the send box tells the
    // user so; keep that text in step with the fields sent.
    const QString userId = QString::fromStdWString(GetLocalMacAddress());
    std::wstring url;
    // The result is not checked here, because sendReport handles an empty address itself.
    registryGetString(kConfigKey, L"crashreport.url", url);
    sendReport(QString::fromStdWString(url), email, comment, userId);
}

void CrashReporterDialog::sendReport(const QString& url, const QString& email, const QString& comment,
                                     const QString& userId)
{
    QProgressDialog progress(this);
    progress.setLabelText(tr("Sending crash report, please wait..."));
    // With auto-close and auto-reset off, the window stays until close() below. The range 0 to 0
    // shows a busy bar without a percentage, and a minimum duration of 0 drops the usual delay.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, 0);
    progress.show();

    HTTPFormPost::Result result;
    if (url.isEmpty()) {
        // No collector is set: nothing leaves the machine.
        result.errorText = tr("No crash collector address is set (crashreport.url).");
    } else {
        // Lives in this inner scope and so is destroyed before the progress window it was given.
        HTTPFormPost post(&progress);
        post.addField(QStringLiteral("ProductName"), m_productName);
        post.addField(QStringLiteral("Version"), m_version);
        post.addFile(QStringLiteral("upload_file_minidump"), m_dumpFile, QStringLiteral("application/octet-stream"));
        post.addField(QStringLiteral("BuildID"), m_buildId);
        post.addField(QStringLiteral("email"), email);
        post.addField(QStringLiteral("Comments"), comment);
        post.addField(QStringLiteral("UserID"), userId);
        post.addField(QStringLiteral("CrashTime"), m_crashTime);
        // Goes out as "-1" when no earlier crash is recorded.
        post.addField(QStringLiteral("SecondsSinceLastCrash"), QString::number(m_secondsSinceLastCrash));
        post.addField(QStringLiteral("Add-ons"), QString());
        result = post.postAndWait(url);
    }

    // On failure the dump and the previous m_lastAnswer are left as they are.
    if (result.error != QNetworkReply::NoError) {
        logWarn(L"Failed to report crash %ls (%ls): %d, %ls", wide(m_dumpFile).c_str(), wide(m_moduleName).c_str(),
                static_cast<int>(result.error), wide(result.errorText).c_str());
        progress.close();
        QMessageBox box(QMessageBox::Critical, tr("Kiv Crash Reporter"),
                        tr("Error uploading dump.") + QLatin1Char('\n') + result.errorText, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }

    m_lastAnswer = result.body;
    logInfo(L"Reported dump %ls (%ls) : %ls", wide(m_dumpFile).c_str(), wide(m_moduleName).c_str(),
            QString::fromLatin1(m_lastAnswer).toStdWString().c_str());
    progress.close();
    // The message shows the answer up to its first zero byte: "ID 12", a zero byte and "xyz" show
    // as "ID 12". Without one, indexOf gives -1 and the whole body is used.
    const int zero = m_lastAnswer.indexOf('\0');
    const QString answer = QString::fromLatin1(zero < 0 ? m_lastAnswer : m_lastAnswer.left(zero));
    // The collector's words are shown as they are, never as markup.
    QMessageBox box(QMessageBox::Information, tr("CrashReporter"),
                    tr("Report successfully sent!") + QStringLiteral("\n\n") + answer, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(QString::fromLatin1(m_lastAnswer));
    box.exec();
    // Reached only after a successful upload. The name takes the same conversion as in
    // runCrashReporter's check of the dump, so both mean the same file.
    const std::string dumpName = QFile::encodeName(m_dumpFile).toStdString();
    CFileTools::removePath(CStdStr<wchar_t>(kiv::platform::fileNameToWide(dumpName)));
}

void CrashReporterDialog::readData(QNetworkReply* reply)
{
    // Replaces the earlier answer rather than adding to it.
    m_lastAnswer = reply->readAll();
}

void CrashReporterDialog::aboutToQuit()
{
    logDebug(L"aboutToQuit()");
}
