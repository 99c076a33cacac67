#pragma once

#include <QStringList>
#include <QWidget>

class LoadingDialog;
class Ui_PdfWidget;

namespace ostrel_lumio {
class CWebEngine;
}

// One tab of the page-to-PDF tool: an address line with back, open and "生成PDF" buttons over a
// page view (CWebEngine). "生成PDF" asks where to save, prints the page there (A4, portrait, a
// 10-point top margin, full page) behind a loading dialog, and opens the finished file with the
// desktop's handler for PDF files.
//
// Guarantees: "生成PDF" is enabled from the first load that succeeded on and disabled while a
// print runs. Each print's completion is matched to its own file, once; a print that failed is
// not opened (the dialog goes, the button comes back, a warning names the file). Under
// TARN_NONINTERACTIVE=1 the save dialog answers the proposed path and logs it.
// Does not: disable the button again on later navigations, or check what the page is.
// GUI thread only.
class PdfWidget : public QWidget {
    Q_OBJECT
public:
    explicit PdfWidget(QWidget* parent = nullptr);
    ~PdfWidget() override;

    // Puts the address into the address line and loads it, trimmed.
    void setUrl(const QString& url);
    ostrel_lumio::CWebEngine* webView() const;

    // Loads the address line's text, with "https://" put in front unless it starts with
    // "https://" or "http://" (exact case).
    void accessUrl();
    void generatePdf();

private:
    // The file the user chose for the PDF, "" when cancelled.
    QString askSavePath();
    void onPrintFinished(const QString& filePath, bool success);

    Ui_PdfWidget* ui = nullptr;
    ostrel_lumio::CWebEngine* view = nullptr;
    LoadingDialog* loadingDialog = nullptr;
    QStringList pendingPrints;
};
