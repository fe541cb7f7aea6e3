/*
 * Strandel skin: a Qt style sheet for the main window.
 *
 * Quiet light surfaces, 1px borders, 3px corners and one steel-blue accent
 * for focus and selection.  Fonts are left alone (the program sets family,
 * size and weight), and so are the backgrounds of the window, the
 * "Filter Options" frame, the radio buttons and the check box: the program
 * paints those with the palette's button colour while the skin is on.
 *
 * Colours used:
 *   text            #1d2b36     border           #9aa7b4
 *   accent          #2b6c94     accent, light    #d3e4ef
 *   hover border    #6f8ea6     disabled text    #97a1aa
 */

/* ---- Command buttons ------------------------------------------------ */

QPushButton {
    color: #1d2b36;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #fdfefe, stop: 1 #e3e9ee);
    border: 1px solid #9aa7b4;
    border-radius: 3px;
    padding: 1px 6px;
}

QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #ffffff, stop: 1 #ebf1f5);
    border-color: #6f8ea6;
}

QPushButton:pressed,
QPushButton:checked {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #d2dce4, stop: 1 #e2e8ed);
    border-color: #5f7f97;
    padding-top: 2px;
    padding-bottom: 0px;
}

QPushButton:default {
    border-color: #4f7995;
}

/* Keyboard focus: a clear accent border instead of a dotted rectangle. */
QPushButton:focus {
    border: 1px solid #2b6c94;
    outline: none;
}

QPushButton:disabled {
    color: #97a1aa;
    background-color: #eef1f4;
    border-color: #c4ccd3;
}

/* Buttons of message boxes and dialogs keep a usable width. */
QDialogButtonBox QPushButton {
    min-width: 72px;
    padding: 3px 10px;
}

/* ---- "Filter Options" frame (Frame1) --------------------------------- */

QGroupBox {
    border: 1px solid #b3bec8;
    border-radius: 3px;
    margin-top: 0.7em;          /* room for the title above the border */
}

QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 8px;
    padding: 0px 3px;
    color: #2b4f68;
    background-color: palette(button);   /* hides the border behind the title */
}

QGroupBox:disabled::title {
    color: #97a1aa;
}

/* ---- Rule choice (Option1, Option2) and Match case (Check6) ---------- */

/* The native indicators stay; only the text colour follows the skin. */
QRadioButton,
QCheckBox {
    color: #1d2b36;
    spacing: 5px;
}

QRadioButton:disabled,
QCheckBox:disabled {
    color: #97a1aa;
}

/* ---- Text fields (Text1, Text2) -------------------------------------- */

QLineEdit {
    color: #1d2b36;
    background-color: #ffffff;
    border: 1px solid #9aa7b4;
    border-radius: 3px;
    padding: 1px 3px;
    selection-background-color: #2b6c94;
    selection-color: #ffffff;
}

QLineEdit:hover {
    border-color: #6f8ea6;
}

QLineEdit:focus {
    border-color: #2b6c94;
}

QLineEdit:read-only {
    background-color: #f3f6f8;
}

QLineEdit:disabled {
    color: #97a1aa;
    background-color: #eef1f4;
    border-color: #c4ccd3;
}

/* ---- Source and result lists (ListView1, ListView2) ----------------- */

/* Square corners: the list's viewport is rectangular and would paint
   over rounded ones. */
QTreeView {
    color: #1d2b36;
    background-color: #ffffff;
    alternate-background-color: #f4f7f9;
    border: 1px solid #9aa7b4;
    selection-background-color: #2b6c94;
    selection-color: #ffffff;
    show-decoration-selected: 1;
    outline: none;
}

QTreeView:focus {
    border-color: #2b6c94;
}

QTreeView:disabled {
    color: #97a1aa;
    background-color: #f3f5f7;
    border-color: #c4ccd3;
}

QTreeView::item:hover {
    background-color: #e7f0f6;
}

/* Selected rows: strong accent while the list has focus, a light tint
   when focus is elsewhere so the selection is still visible. */
QTreeView::item:selected:active {
    color: #ffffff;
    background-color: #2b6c94;
}

QTreeView::item:selected:!active {
    color: #1d2b36;
    background-color: #d3e4ef;
}

/* ---- List headers ----------------------------------------------------- */

QHeaderView {
    background-color: #eef2f5;
}

QHeaderView::section {
    color: #1d2b36;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #fafbfc, stop: 1 #e4e9ee);
    border: none;
    border-right: 1px solid #c3ccd4;
    border-bottom: 1px solid #9aa7b4;
    padding: 2px 6px;
}

QHeaderView::section:last {
    border-right: none;
}

QHeaderView::section:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #ffffff, stop: 1 #ecf1f5);
}

QHeaderView::section:pressed {
    background-color: #d6dfe6;
}

/* ---- Tool tips --------------------------------------------------------- */

QToolTip {
    color: #1d2b36;
    background-color: #fbfbf4;
    border: 1px solid #9aa7b4;
    padding: 2px 4px;
}
