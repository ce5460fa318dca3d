/*
 * Keeps the model and family from reports that found a tablet, ignoring other stages.
 */
#include "TabletWatch.h"

namespace host {

void TabletWatch::Detected(const platform::DetectionReport& report) {
    if (report.stage != platform::DetectionReport::Stage::kFound)
        return;
    fModel = report.model;
    fFamily = report.family;
}

}  // namespace host
