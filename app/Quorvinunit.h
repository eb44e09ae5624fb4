// The main window: one fixed dialog with the large readings, the set-point
// box and the Set button, and the handlers of its events. The handlers call
// the controller routines and show their results; every use of the link goes
// through the window's LinkGate.
#ifndef QUORVIN_APP_QUORVINUNIT_H
#define QUORVIN_APP_QUORVINUNIT_H

#include <memory>

#include "app/LinkGate.h"
#include "controller/ControllerWindow.h"
#include "platform/Forms.h"

class TForm1 : public platform::TForm, public ControllerWindow {
 public:
  // Builds the window and its controls from the layout, hidden; Create()
  // then runs FormCreate.
  TForm1();
  ~TForm1() override;

  platform::TLabel* Label1;
  platform::TEdit* Edit1;
  platform::TLabel* Label2;
  platform::TLabel* Label3;
  platform::TButton* Button1;
  platform::TTimer* Timer2;
  platform::TLabel* Label4;
  platform::TLabel* Label5;
  platform::TLabel* Label6;
  platform::TLabel* Label7;

  // Sizes and centres the window, connects to the controller and, unless in
  // demo mode, runs the measurement start-up (which waits, and shows the
  // window).
  void FormCreate();
  // One refresh: the readings, then the snapshot.
  void Timer2Timer();
  void Button1Click();
  void Edit1KeyPress(char16_t& key);
  void Label4Click();
  void Label7Click();
  void FormClose(platform::CloseAction& action);

  LinkGate& Gate() { return gate_; }

  // ControllerWindow
  void SetCaption(const QString& caption) override { platform::TForm::SetCaption(caption); }
  void ShowSensor1(const QString& text) override;
  void ShowSensor2(const QString& text) override;
  void ShowSecondSensor() override;

 private:
  // Steps of the measurement start-up, the Set command and closing.
  void StartMeasurement();
  void ReportNotResponding();
  void ReadLimits();
  void Pause(uint32_t ms);
  void SetCommand();
  double SetPointInBox() const;
  void Closed();

  LinkGate gate_;
  bool limitsRead_ = false;
};

// The one main window; set before FormCreate runs.
extern TForm1* Form1;

// The information box: caption "Information", the information icon and OK.
// Returns when the operator closes it; handles messages meanwhile.
void ShowInfo(const QString& text);

// Where a window of this extent starts to stand centred on the screen.
int CentredOrigin(int screenExtent, int windowExtent);

// The About text and the maker's page.
extern const QString kAboutText;
// The address the Upgrade label opens: the one set at build time
// (QUORVIN_UPGRADE_URL), else the path of the page installed with the
// program, found from the program's folder (installed or in the build tree).
QString UpgradeAddress();

#endif
