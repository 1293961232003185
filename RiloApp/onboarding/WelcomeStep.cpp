// The welcome step: a centred headline with the product name and "every" in bold.
#include "RiloApp/onboarding/WelcomeStep.h"

#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingState.h"
#include "RiloApp/onboarding/OnboardingStyle.h"

namespace rilo {

WelcomeStep::WelcomeStep(OnboardingState& state, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch();
    // One sentence in four runs; rich text only for the weights, the runs are our own.
    auto* headline = new QLabel("<b>Wrenly </b>works in <b>every </b>app.");
    headline->setTextFormat(Qt::RichText);
    headline->setFont(systemFont(34));
    setLabelColor(headline, Qt::white);
    headline->setAccessibleName("Wrenly works in every app.");
    column->addWidget(headline, 0, Qt::AlignHCenter);
    column->addWidget(onboarding::text("Let's get started", 34, QFont::Normal, onboarding::white(0.45)), 0,
                      Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(new GrayButton("Continue", [&state] { state.advance(); }), 0, Qt::AlignHCenter);
    column->addStretch();
}

}  // namespace rilo
