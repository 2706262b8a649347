#include "news_door.h"

#include "kit/core/board_files.h"
#include "kit/core/door_startup.h"
#include "kit/core/door_state.h"
#include "kit/output/print.h"
#include "kit/runtime/file_display.h"
#include "kit/runtime/key_input.h"
#include "kit/runtime/status_bar.h"

void NewsDoor() {
  // First of all: switches, the board's files, local or remote, the port.
  kit::DoorStartup();
  // The sysop's status bar: the door's title over the kit's about line.
  kit::Door().BarTitle = " News door";
  kit::ShowBarPage(9);

  kit::AnsiClearScreen();
  // Pipe codes, @X colour codes and macros all work in Print and PrintLine.
  kit::PrintLine("|11Hello @USERNAME@|07, welcome to |15@BOARDNAME@|07.");
  if (kit::pcedoor::NumberOfCalls.Get() <= 1) kit::PrintLine("@X0AYour first call here!");
  kit::NewLine();
  kit::Print("@X0ERead today's news? @X07[@X0FY@X07/@X0Fn@X07] ");

  // GetKey watches carrier, inactivity and the time limit while it waits.
  uint8_t key = kit::GetKey();
  while (key != 'Y' && key != 'y' && key != 'N' && key != 'n' && key != '\r') key = kit::GetKey();
  bool wants_news = key != 'N' && key != 'n';
  kit::PrintLine(wants_news ? "Yes" : "No");

  if (wants_news) {
    kit::NewLine();
    // NEWS, else NEWS.ANS for ANSI callers, else NEWS.ASC; More prompt on.
    kit::DisplayFile("NEWS", true);
  }
  kit::NewLine();
  kit::PipeColour(7, 0);
  kit::Print("Press any key to return to @BOARDNAME@, @USERNAME@. ");
  (void)kit::GetKey();
  // Returning ends the door with error level 0; the kit writes the drop file
  // back and leaves the line up for the board.
}
