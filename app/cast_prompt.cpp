/*
 * Shows a non-modal prompt that deletes itself on close and counts down from kAnswerSeconds on a
 * one-second timer. Every way out goes through answer(): the three buttons, the timeout, closing
 * the window and reject(). answer() emits sigAnswered at most once with the current request id and
 * then closes. Its done flag turns any later call into a no-op.
 */
#include "app/cast_prompt.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Longest part of a sender's name shown; the rest is the sender's business.
const int kNameChars = 40;

QString countdownText(int seconds) { return QString::fromUtf8("%1秒后自动拒绝").arg(seconds); }
}  // namespace

CastPrompt::CastPrompt(const QString& address, const QString& name, quint64 request, QWidget* parent)
    : QDialog(parent), currentRequest(request) {
  // close() in answer() frees the prompt. Any outside holder must therefore track it with a
  // guarded pointer, as the trust object's map does.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("投屏请求"));
  setModal(false);

  const QString who = name.isEmpty() ? address
                                     : QString::fromUtf8("%1 (%2)").arg(name.left(kNameChars), address);
  auto* text = new QLabel(QString::fromUtf8("%1 请求投屏到此电脑,是否允许?").arg(who), this);
  // The name is whatever the sender chose to call itself.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  countdown = new QLabel(countdownText(secondsLeft), this);
  countdown->setTextFormat(Qt::PlainText);

  onceButton = new QPushButton(QString::fromUtf8("允许一次(&O)"), this);
  alwaysButton = new QPushButton(QString::fromUtf8("始终允许(&A)"), this);
  denyButton = new QPushButton(QString::fromUtf8("拒绝(&D)"), this);
  // Deny is the default button, so pressing Enter refuses.
  denyButton->setDefault(true);
  connect(onceButton, &QPushButton::clicked, this, [this] { answer(AllowOnce); });
  connect(alwaysButton, &QPushButton::clicked, this, [this] { answer(AllowAlways); });
  connect(denyButton, &QPushButton::clicked, this, [this] { answer(Deny); });

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(onceButton);
  buttons->addWidget(alwaysButton);
  buttons->addWidget(denyButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(countdown);
  layout->addLayout(buttons);

  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &CastPrompt::slotTick);
  timer->start(1000);
}

void CastPrompt::slotTick() {
  // The count is decremented before the check. Starting at 30, ticks one to 29 show 29 down to 1,
  // and the thirtieth tick reaches 0 and denies.
  if (--secondsLeft <= 0) {
    answer(Deny);
    return;
  }
  countdown->setText(countdownText(secondsLeft));
}

void CastPrompt::answer(int choice) {
  if (done) return;
  done = true;
  timer->stop();
  Q_EMIT sigAnswered(currentRequest, choice);
  // close() sends a close event that calls answer(Deny) again, but the done flag stops a second
  // emit.
  close();
}

void CastPrompt::closeEvent(QCloseEvent* event) {
  // Closing the window without using a button counts as a denial.
  answer(Deny);
  QDialog::closeEvent(event);
}

void CastPrompt::reject() {
  answer(Deny);
  QDialog::reject();
}
