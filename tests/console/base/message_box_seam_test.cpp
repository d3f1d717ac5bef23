// The seam answers every box, dialog and menu while a handler is installed,
// and the catalogue hands out the Chinese member.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWizard>

#include <memory>

#include "console/base/message_box.h"
#include "console/base/message_catalog.h"
#include "console/base/nav_node.h"
#include "tests/console/support/console_test.h"

using namespace bastivo;

class MessageBoxSeamTest : public QObject {
  Q_OBJECT

 private slots:
  void RecordsAndAnswersBoxesInOrder() {
    test::BoxRecorder recorder;
    recorder.Answer(BoxAnswer::Yes);
    QCOMPARE(MessageBoxes::Show(nullptr, BoxIcon::Information, "c", "first", BoxButtons::YesNo), BoxAnswer::Yes);
    // Unqueued questions are answered No, so a forgotten answer never quits.
    QCOMPARE(MessageBoxes::Show(nullptr, BoxIcon::Information, "c", "second", BoxButtons::YesNo), BoxAnswer::No);
    QCOMPARE(MessageBoxes::Show(nullptr, BoxIcon::Error, "e", "third"), BoxAnswer::Ok);
    QCOMPARE(recorder.texts(), (QStringList{"first", "second", "third"}));
    QCOMPARE(recorder.calls().at(2).icon, BoxIcon::Error);
    QCOMPARE(recorder.calls().at(2).caption, QString("e"));
  }

  void DialogsAndMenusGoThroughTheirHandlers() {
    QDialog dialog;
    MessageBoxes::SetDialogHandler([](QDialog* d) {
      d->setObjectName("seen");
      return int(QDialog::Accepted);
    });
    QCOMPARE(MessageBoxes::Exec(&dialog), int(QDialog::Accepted));
    QCOMPARE(dialog.objectName(), QString("seen"));
    MessageBoxes::SetDialogHandler({});

    QMenu menu;
    QAction* second = menu.addAction("b");
    menu.insertAction(second, new QAction("a", &menu));
    MessageBoxes::SetMenuHandler([](QMenu* m) { return m->actions().last(); });
    QCOMPARE(MessageBoxes::ExecMenu(&menu, QPoint()), second);
    MessageBoxes::SetMenuHandler({});
  }

  // On screen (no handler): a box with a short text still has room for its
  // caption beside the title bar's icon and buttons.
  void BoxesAreWideEnoughForTheirCaption() {
    int title_room = 0;
    QTimer::singleShot(0, [&title_room] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box);
      title_room = box->width() - box->fontMetrics().horizontalAdvance(box->windowTitle());
      qobject_cast<QMessageBox*>(box)->accept();
    });
    MessageBoxes::Show(nullptr, BoxIcon::Error, QString::fromUtf8("错误信息"), QString::fromUtf8("配置保存失败!"));
    QVERIFY2(title_room >= 130, qPrintable(QString::number(title_room)));
  }

  // On screen the buttons read as the rest of the console does; Escape on
  // a question still answers No.
  void BoxButtonsAreInChinese() {
    QStringList shown;
    auto read_buttons = [&shown](bool escape) {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      for (QAbstractButton* button : box->buttons()) shown << button->text();
      if (escape) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->accept();
      }
    };
    QTimer::singleShot(0, [&] { read_buttons(false); });
    MessageBoxes::Show(nullptr, BoxIcon::Information, "c", "text");
    QTimer::singleShot(0, [&] { read_buttons(true); });
    QCOMPARE(MessageBoxes::Show(nullptr, BoxIcon::Information, "c", "question", BoxButtons::YesNo), BoxAnswer::No);
    shown.sort();
    QStringList expected{QString::fromUtf8("确定"), QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)")};
    expected.sort();
    QCOMPARE(shown, expected);
  }

  // The questions of three buttons: each button with its text and its
  // answer, and Escape answers Cancel.
  void ThreeButtonQuestionsAnswerWhatWasClicked_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("clicked");  // empty: Escape
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("texts");
    const QStringList apply{QString::fromUtf8("应用(&A)"), QString::fromUtf8("放弃修改(&D)"), QString::fromUtf8("取消")};
    const QStringList save{QString::fromUtf8("保存(&S)"), QString::fromUtf8("不保存(&N)"), QString::fromUtf8("取消")};
    QTest::newRow("apply") << int(BoxButtons::ApplyDiscardCancel) << apply[0] << int(BoxAnswer::Apply) << apply;
    QTest::newRow("discard") << int(BoxButtons::ApplyDiscardCancel) << apply[1] << int(BoxAnswer::Discard) << apply;
    QTest::newRow("escape") << int(BoxButtons::ApplyDiscardCancel) << "" << int(BoxAnswer::Cancel) << apply;
    QTest::newRow("save") << int(BoxButtons::SaveDiscardCancel) << save[0] << int(BoxAnswer::Save) << save;
    QTest::newRow("don't save") << int(BoxButtons::SaveDiscardCancel) << save[1] << int(BoxAnswer::Discard) << save;
    QTest::newRow("cancel") << int(BoxButtons::SaveDiscardCancel) << save[2] << int(BoxAnswer::Cancel) << save;
  }
  void ThreeButtonQuestionsAnswerWhatWasClicked() {
    QFETCH(int, buttons);
    QFETCH(QString, clicked);
    QFETCH(int, answer);
    QFETCH(QStringList, texts);
    QStringList shown;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      QAbstractButton* target = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        shown << button->text();
        if (button->text() == clicked) target = button;
      }
      if (clicked.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        QVERIFY(target);
        target->click();
      }
    });
    QCOMPARE(int(MessageBoxes::Show(nullptr, BoxIcon::Warning, "c", "question", BoxButtons(buttons))), answer);
    shown.sort();
    texts.sort();
    QCOMPARE(shown, texts);
  }

  // What Qt shows by itself reads as the rest of the console: an edit
  // field's context menu, the standard buttons of a wizard.
  void QtsOwnTextsAreChinese() {
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts << action->text();
    }
    QVERIFY2(texts.join('|').contains(QString::fromUtf8("复制")), qPrintable(texts.join('|')));
    QVERIFY2(!texts.join('|').contains(QStringLiteral("Copy")), qPrintable(texts.join('|')));
    QWizard wizard;
    QVERIFY2(wizard.buttonText(QWizard::CancelButton) == QString::fromUtf8("取消"),
             qPrintable(wizard.buttonText(QWizard::CancelButton)));
  }

  // A shut-down closes what is open, innermost first, and waits for the
  // count to reach zero before it takes the window away.
  void OpenCallsAreCountedAndDismissed() {
    QDialog dialog;
    int open_inside = 0;
    int open_nested = 0;
    BoxAnswer nested = BoxAnswer::Yes;
    QTimer::singleShot(0, [&] {
      open_inside = MessageBoxes::OpenCount();
      QTimer::singleShot(0, [&] {
        open_nested = MessageBoxes::OpenCount();
        MessageBoxes::DismissAll();
      });
      nested = MessageBoxes::Show(&dialog, BoxIcon::Information, "c", "question", BoxButtons::YesNo);
    });
    QCOMPARE(MessageBoxes::Exec(&dialog), int(QDialog::Rejected));
    QCOMPARE(open_inside, 1);
    QCOMPARE(open_nested, 2);
    QCOMPARE(nested, BoxAnswer::No);
    QCOMPARE(MessageBoxes::OpenCount(), 0);
  }

  void CatalogueShowsTheChineseMemberAndKeepsTheTwin() {
    QCOMPARE(MessageCatalog::Text(kNodeLabels, kNodeSystemLog), QString::fromUtf8("系统日志"));
    QCOMPARE(MessageCatalog::Twin(kNodeLabels, kNodeSystemLog), QString("System Log"));
    QVERIFY(MessageCatalog::Text(kNodeLabels, kNodeCount).isNull());
  }
};

BASTIVO_CONSOLE_TEST(MessageBoxSeamTest)
#include "message_box_seam_test.moc"
