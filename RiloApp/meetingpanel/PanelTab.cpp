// Labels of the meeting panel's tabs.
#include "RiloApp/meetingpanel/PanelTab.h"

namespace rilo {

std::string_view rawValue(PanelTab tab) {
    switch (tab) {
        case PanelTab::askWrenly: return "Ask Wrenly";
        case PanelTab::note: return "Note";
        case PanelTab::transcript: return "Transcript";
    }
    return {};
}

}  // namespace rilo
