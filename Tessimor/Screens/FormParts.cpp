/*
 * Builds the widgets the screens share: a dark palette, wrapped labels at scaled sizes, styled
 * buttons, label–value rows, symbols drawn into pixmaps, tab-order chaining and scrolling pages.
 * Three small widget classes complete the set: FormSection (header plus rounded panel), Disclosure
 * (a collapsible body under a checkable title) and LinkRow (a focusable clickable row with a
 * chevron). The header's colour constants reach the stylesheets as hex text through colorText.
 */
#include "Screens/FormParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace tessimor::FormParts {
namespace {

QLabel* wrappedLabel(const QString& text, const QColor& color, qreal scale, QFont::Weight weight)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QString colorText(const QColor& color)
{
    // HexRgb gives "#rrggbb" and drops alpha, which is the form the stylesheets here expect.
    return color.name(QColor::HexRgb);
}

} // namespace

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, windowColor);
    palette.setColor(QPalette::WindowText, primaryColor);
    palette.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::AlternateBase, panelColor);
    palette.setColor(QPalette::ToolTipBase, panelColor);
    palette.setColor(QPalette::ToolTipText, primaryColor);
    palette.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6e, 0x73));
    palette.setColor(QPalette::Text, primaryColor);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, primaryColor);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x2c, 0x2c, 0x2e));
    palette.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, tintColor);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, tintColor);
    palette.setColor(QPalette::LinkVisited, tintColor);
    // Disabled text in every text role shares one dimmer grey, so disabled controls read alike.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x2c, 0x2c, 0x2e));
    return palette;
}

QLabel* footnote(const QString& text)
{
    return wrappedLabel(text, secondaryColor, 0.85, QFont::Normal);
}

QLabel* secondaryText(const QString& text)
{
    return wrappedLabel(text, secondaryColor, 1.0, QFont::Normal);
}

QLabel* caption(const QString& text, const QColor& color)
{
    return wrappedLabel(text, color, 0.8, QFont::Normal);
}

QLabel* title2(const QString& text, bool medium)
{
    return wrappedLabel(text, primaryColor, 1.5, medium ? QFont::Medium : QFont::Normal);
}

QLabel* largeTitle(const QString& text)
{
    return wrappedLabel(text, primaryColor, 2.0, QFont::Bold);
}

QPushButton* button(const QString& text, const QString& objectName, ButtonRole role)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    // Without auto-default, a focused button in a dialog does not become the one that Enter
    // presses.
    button->setAutoDefault(false);
    switch (role) {
    case ButtonRole::plain:
        break;
    case ButtonRole::prominent:
        // The pressed state uses the tint made darker by a factor of 1.3.
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border: none;"
                                             " border-radius: 6px; padding: 6px 16px; font-weight: 600; }"
                                             "QPushButton:focus { border: 2px solid white; }"
                                             "QPushButton:pressed { background: %2; }")
                                  .arg(colorText(tintColor), colorText(tintColor.darker(130))));
        break;
    case ButtonRole::destructive:
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(colorText(destructiveColor)));
        break;
    // Borderless and link buttons share one flat style and differ only in text colour: tint for
    // links, blue for borderless.
    case ButtonRole::borderless:
    case ButtonRole::link:
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; text-align: left; }"
                           "QPushButton:focus { text-decoration: underline; }")
                .arg(colorText(role == ButtonRole::link ? tintColor : blueColor)));
        break;
    }
    return button;
}

QWidget* labelledValue(const QString& label, QLabel* value)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label);
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    layout->addStretch();
    // Values are data, the service's text among them (an account's name):
    // shown as they are, never as markup.
    value->setTextFormat(Qt::PlainText);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(colorText(secondaryColor)));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setAccessibleName(label);
    // The buddy ties the name to its value for mnemonics and assistive tools.
    name->setBuddy(value);
    layout->addWidget(value);
    return row;
}

QPixmap symbol(Symbol symbol, const QColor& color, int size)
{
    // The pixmap holds twice as many device pixels at a device pixel ratio of 2, so it lays out at
    // size×size yet stays sharp on dense screens.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are drawn on a 24-unit grid. With size 20, the scale is 20/24, so the grid spans 20
    // logical pixels, which is 40 device pixels.
    const qreal unit = size / 24.0;
    painter.scale(unit, unit);
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::checkmarkCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(1, 1, 22, 22));
        // The check is stroked in the window colour over the filled circle, so it looks cut out of
        // the disc.
        painter.setPen(QPen(windowColor, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
        break;
    }
    case Symbol::desktopComputer:
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(2, 3, 20, 14), 2, 2);
        painter.drawLine(QPointF(12, 17), QPointF(12, 21));
        painter.drawLine(QPointF(8, 21), QPointF(16, 21));
        break;
    case Symbol::bubble: {
        painter.setPen(pen);
        QPainterPath path;
        path.addRoundedRect(QRectF(2, 3, 20, 14), 5, 5);
        painter.drawPath(path);
        painter.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(5, 21.5), QPointF(10, 17)}));
        break;
    }
    case Symbol::plus:
        painter.setPen(pen);
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    }
    return pixmap;
}

// setTabOrder links one pair at a time, so each widget follows the one before it. An empty chain
// leaves the order unchanged.
void placeInTabOrder(QWidget* first, const QList<QWidget*>& chain)
{
    for (QWidget* next : chain) {
        QWidget::setTabOrder(first, next);
        first = next;
    }
}

QScrollArea* scrollingPage(QWidget* content)
{
    auto* page = new QScrollArea;
    page->setWidget(content);
    // With a resizable widget, the content takes the viewport's width. Because the horizontal bar
    // is off, wide content must wrap instead of scrolling sideways.
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return page;
}

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // An empty header adds no title label, so the panel starts at the section's top.
    if (!header.isEmpty()) {
        auto* title = wrappedLabel(header, secondaryColor, 0.95, QFont::DemiBold);
        title->setContentsMargins(10, 0, 0, 0);
        layout->addWidget(title);
    }
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("formPanel"));
    panel->setStyleSheet(
        QStringLiteral("QFrame#formPanel { background: %1; border-radius: 10px; }").arg(colorText(panelColor)));
    // Rows go into the panel's own layout, inside its padding, not into the section's outer
    // layout.
    rows_ = new QVBoxLayout(panel);
    rows_->setContentsMargins(14, 12, 14, 12);
    rows_->setSpacing(10);
    layout->addWidget(panel);
}

Disclosure::Disclosure(const QString& title, const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QToolButton;
    toggle_->setObjectName(objectName);
    toggle_->setText(title);
    toggle_->setAccessibleName(title);
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 3px 2px; }"
                                          "QToolButton:focus { color: %1; }")
                               .arg(colorText(tintColor)));
    layout->addWidget(toggle_);
    body_ = new QWidget;
    content_ = new QVBoxLayout(body_);
    content_->setContentsMargins(20, 4, 0, 0);
    content_->setSpacing(10);
    // The body starts hidden to match the unchecked toggle. The toggled handler keeps the arrow
    // and the visibility in step from then on.
    body_->setVisible(false);
    layout->addWidget(body_);
    connect(toggle_, &QToolButton::toggled, this, [this](bool expanded) {
        toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        body_->setVisible(expanded);
    });
}

LinkRow::LinkRow(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes entering and leaving the row repaint it, so the underMouse highlight appears
    // and disappears.
    setAttribute(Qt::WA_Hover);
}

void LinkRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The background is drawn only while pressed, hovered or focused. Focus adds a tint outline,
    // and a press brightens the fill (alpha 30 instead of 14).
    if (isDown() || underMouse() || hasFocus()) {
        painter.setPen(hasFocus() ? QPen(tintColor, 1.5) : Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, isDown() ? 30 : 14));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    // The chevron that says this row opens a page.
    painter.setPen(QPen(secondaryColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron tip sits 10 pixels from the right edge at half height, and the chevron is drawn
    // whether or not the row is highlighted.
    const QPointF tip(width() - 10, height() / 2.0);
    painter.drawPolyline(QPolygonF({tip + QPointF(-4, -5), tip, tip + QPointF(-4, 5)}));
}

void LinkRow::keyPressEvent(QKeyEvent* event)
{
    // QAbstractButton already handles Space. Return and Enter click here, and every other key goes
    // to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace tessimor::FormParts
