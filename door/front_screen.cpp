/*
 * Shows the door's opening screens to the caller while the sysop's bar carries one of two titles.
 * DoorMain starts the kit, plays DEMO under the first title and passes to DrawFrontScreen, which
 * switches to the second. The front screen is built in two passes: eight fixed rows go out first,
 * then the live values are written into gaps left in them, so the cursor columns and the row texts
 * must be changed together.
 */
#include "door/front_screen.h"

#include "door/branding.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/file_display.h"
#include "kit/runtime/key_input.h"
#include "kit/runtime/status_bar.h"
#include "support/format.h"

namespace door {
namespace {

using kit::Text;

constexpr char kVersionBy[] = " v1.o fOR pC-eXPRESS by ";

Text FirstTitle() {
  return Text(" ^") + kDoorName + "^" + kVersionBy + "^" + kAuthorHandle + "^ of " + kGroupShort +
         "!    ";
}

Text SecondTitle() {
  return Text(" ") + kDoorNameAlternating + kVersionBy + kAuthorHandle + " / " + kGroup + "    ";
}

void ShowTitle(const Text& title) {
  kit::Door().BarTitle = " " + kit::CentreText(title, 84, ' ');
  kit::ShowBarPage(9);
}

void FillField(uint8_t column, uint8_t row, const char* macro) {
  kit::AnsiGotoXY(column, row);
  kit::AnsiForeground(7);
  kit::Print(macro);
}

}  // namespace

Text FrontScreenRow(int row) {
  switch (row) {
    case 1:
      return Text("@X05- --- ---- ----------- - @X03") + kDoorNameLower + " v1.o " + "@X07by " +
             kAuthorHandle + " @X05 - ----------- ---- --- -";
    case 2:
      return "@X01.---------------------------------------------- -- --- -- - \xb7                "
             " ";
    case 3:
      return "@X01| @X03status:@X07 connected @X03- baud:       @X03- node   @X03- local:        "
             "@X01    @X0FWelcome to    ";
    case 4:
      return "@X01`--------------------------------------------------- -- ---- -                ";
    case 5:
      return "@X01\xb7 - --- ------- --------------------------------------------.  @X01 @X0Fthis "
             "board!   ";
    case 6:
      return "  @X03  call: @X07000     @X01-@X03 system name:@X07                @X01            "
             "|                 ";
    case 7:
      return "@X01   \xb7 - --- ---- --------------------------------------------'                ";
    case 8:
      return Text("@X05- -- --- ----  ----- ----- -  -@X01[@X03") + kGroupProductions +
             "@X01]@X05- ------- ---  ---- ---- - --";
  }
  return Text();
}

Text FirstBarTitle() {
  return FirstTitle();
}
Text SecondBarTitle() {
  return SecondTitle();
}

void DrawFrontScreen() {
  ShowTitle(SecondTitle());
  kit::AnsiBackground(0);
  kit::AnsiForeground(8);
  kit::AnsiClearScreen();
  kit::AnsiClearScreen();
  for (int row = 1; row <= 8; ++row) kit::PrintLine(FrontScreenRow(row));

  // Columns count visible characters only, without the four of each @X code. In row 3 "baud:" ends
  // at column 27, so its value starts at 29.
  FillField(29, 3, "@BAUD@");
  FillField(53, 3, "@TIME@");
  FillField(34, 6, "@BOARDNAME@");
  FillField(42, 3, "@NODENR@");
  FillField(14, 6, "@CALLS@");
  // A board name printed from column 34 reaches this bar once it is longer than 27 characters, so
  // the bar is drawn again after it.
  kit::AnsiGotoXY(61, 6);
  kit::AnsiForeground(1);
  kit::Print("|");

  // The cursor is still on row 6 here; four line ends put the prompt on row 10, clear of row 8.
  kit::PrintLine("");
  kit::PrintLine("");
  kit::PrintLine("");
  kit::AnsiForeground(133);
  kit::PrintLine("");
  kit::PrintLine("                      Oo [Press any key to Continue!] oO ");
  (void)kit::GetKey();
}

void DoorMain() {
  kit::DoorStartup();
  ShowTitle(FirstTitle());
  kit::AnsiClearScreen();
  kit::NewLine();
  kit::DisplayFile("DEMO", false);
  kit::NewLine();
  // The front screen depends on cursor positioning, so ANSI is switched on whatever start-up
  // found. DEMO has already been shown under the earlier setting.
  kit::Door().AnsiOn = 1;
  DrawFrontScreen();
}

}  // namespace door
