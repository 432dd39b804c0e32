#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

namespace tessavane::testing {

// Every fault of a laid-out window a person would see: a label or side-list
// row whose text is elided or cut, a button too narrow for its text, a widget
// that reaches outside its window or past the side of the scrolling area it
// sits in.
QStringList layoutProblems(QWidget* window);

// True when nothing in the window is still fading or gliding, so a picture
// shows the look that stays.
bool motionSettled(QWidget* window);
// Where every shown widget of the window sits: equal twice running when the layouts are done.
QString layoutSignature(QWidget* window);

// Renders the window at the device pixel ratio into <build>/ui-shots/<name>.png
// and returns the image.
QImage saveShot(QWidget* window, const QString& name, double devicePixelRatio);

}  // namespace tessavane::testing
