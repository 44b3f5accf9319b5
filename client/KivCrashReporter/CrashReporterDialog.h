#pragma once
// The window that tells the user a program crashed, takes a comment and an
// e-mail address, sends the report with the dump, and then stops or
// restarts the product through the launcher.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;

class CrashReporterDialog : public QDialog {
    Q_OBJECT
public:
    /// control: the reporter may stop or restart the product.
    CrashReporterDialog(const QString& dumpFile, const QString& moduleName, const QString& productName,
                        const QString& version, bool control, QWidget* parent = nullptr);

    /// Product, version, build id, seconds since the last crash, crash time.
    void resolveVersion();
    /// Sends the report, or logs that the user declined.
    void submitReport();
    /// The upload to url with its progress and result windows.
    void sendReport(const QString& url, const QString& email, const QString& comment, const QString& userId);

    /// The seconds between two ticks (milliseconds, 32 bits, wrapping): the
    /// signed difference, 0 when the last crash lies ahead of now.
    static int64_t secondsBetween(uint32_t lastTick, uint32_t now);

    bool control() const { return m_control; }
    QString productName() const { return m_productName; }
    QString version() const { return m_version; }
    QString buildId() const { return m_buildId; }
    int64_t secondsSinceLastCrash() const { return m_secondsSinceLastCrash; }
    QString crashTime() const { return m_crashTime; }

public slots:
    void on_btnQuit_clicked(bool checked = false);
    void on_btnRestart_clicked(bool checked = false);
    void readData(QNetworkReply* reply);
    void aboutToQuit();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildForm();
    void retranslate();
    void startLauncher(const char* option);

    QLabel* m_lblOops{nullptr};
    QCheckBox* m_chkSendReport{nullptr};
    QGroupBox* m_gpSendReport{nullptr};
    QPlainTextEdit* m_edtComment{nullptr};
    QCheckBox* m_chkEmail{nullptr};
    QLineEdit* m_edtEmail{nullptr};
    QLabel* m_lblRestart{nullptr};
    QPushButton* m_btnRestart{nullptr};
    QPushButton* m_btnQuit{nullptr};

    QString m_dumpFile, m_moduleName, m_productName, m_version;
    bool m_control;
    /// A product name came on the command line (the five-field form).
    bool m_namedProduct;
    QString m_buildId;
    int64_t m_secondsSinceLastCrash{-1};
    QString m_crashTime;
    QByteArray m_lastAnswer;
};
