// The play list of the file dialog and of drops. No local player exists in
// this program: choosing files only records them and the directory.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include "app/center_widget.h"
#include "app/main_widget.h"

void MainWidget::slotOpen() {
  // The old size is kept so that index points at the first newly added file after the append; for
  // example, with three files listed and two chosen, index becomes 3.
  const int n = list.size();
  QSettings settings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane"));
  // The last folder used: the dialog opens there, and after a pick the first chosen file's folder
  // is stored under the same key.
  const QString dir = settings.value(QStringLiteral("path")).toString();
  QFileDialog dialog(this, QString::fromUtf8("请选择要播放的文件"), dir, QString::fromUtf8("音视频文件(*.*)"));
  dialog.setObjectName(QStringLiteral("openFileDialog"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return;
  list.append(chosen);
  settings.setValue(QStringLiteral("path"), QFileInfo(chosen.first()).absolutePath());
  index = n;
  Stop();
  playCurrent();
}

void MainWidget::playCurrent() {
  // An out-of-range index does nothing; Play only leaves full screen when the path names an
  // existing file.
  if (index >= 0 && index < list.size()) Play(list.at(index));
}

void MainWidget::Play(const QString& strFilePath) {
  if (QFileInfo(strFilePath).isFile() && isFullScreen()) leaveFullScreen();
}

void MainWidget::Play() { slotOpen(); }

void MainWidget::Stop() { center->update(); }

void MainWidget::Previous() {
  Stop();
  // Stays at 0 on the first entry, so Previous repeats it.
  if (index > 0) --index;
  playCurrent();
}

void MainWidget::Next() {
  Stop();
  if (list.isEmpty()) return;
  QThread::msleep(200);
  if (index < list.size() - 1) ++index;
  playCurrent();
}
