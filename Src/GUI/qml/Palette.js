// The window's look in one place: every colour, corner radius and font size
// the pages and components use, by the role it plays. Pages import it as
// `import "Palette.js" as Palette` (components: "../Palette.js") and hold no
// literals of their own. Colours are "#rrggbb" or "#aarrggbb" texts; sizes
// are pixels.
.pragma library

// Surfaces.
const background = "#f8f5f2"        // window and page background
const card = "#ffffff"              // cards, list rows, the white of a knob
const cardShadow = "#10000000"      // the card shadow, drawn at cardShadowOpacity
const cardShadowOpacity = 0.1
const deepShadow = "#0D000000"      // the shadow of the overlay settings' cards, drawn as is
const panel = "#f9f9f9"             // info and placeholder boxes, QR frame, a hovered row
const panelLight = "#f8f8f8"        // a topic row at rest
const row = "#faf8f7"               // a danmaku or ranking row at rest
const rowHover = "#f5f2f1"          // the same row under the pointer
const field = "#fcfcfc"             // text fields and spin boxes
const border = "#e0e0e0"            // fields at rest, rows, boxes, a progress track
const divider = "#f0f0f0"           // dividers, light row borders, a plain badge
const dividerStrong = "#eeeeee"     // the overlay settings' divider, a pressed copy button
const frame = "#e8e5e2"             // the main page's top bar border
const plainButton = "#f5f5f5"       // a grey button at rest (pressed: border)
const qrBack = "#000000"            // behind the white-on-black login code
const none = "transparent"          // no fill

// The accent and its shades.
const accent = "#e8a798"            // buttons, focused fields, the current page, switches on
const accentPressed = "#d89788"     // an accent button held down
const accentHover = "#f2b7a8"       // an accent button under the pointer
const accentLight = "#f0e6e4"       // a light button
const accentVeil = "#f8e8a798"      // the accent, slightly see-through
const accentTint = "#fdf8f7"        // a note box
const accentTintBorder = "#f5dcd7"  // its border
const accentInk = "#8c4a3e"         // its text

// Text.
const textMain = "#333333"          // titles, values, field text
const textSubheading = "#555555"
const textLabel = "#666666"         // labels and captions
const textMuted = "#888888"
const textWeak = "#999999"          // hints, times, placeholders
const textOnAccent = "#ffffff"      // text on the accent or another dark fill

// States.
const good = "#4caf50"              // connected, live, logged in, a gain
const goodLight = "#e8f5e8"
const bad = "#f44336"               // not connected, not live, not logged in, a loss
const badLight = "#ffebee"
const badHover = "#fff5f5"
const off = "#cccccc"               // a switch that is off, a disabled control, a grey border
const danger = "#f6d6d6"            // a remove button
const dangerPressed = "#f2c4c4"
const dangerInk = "#a94442"

// Figures and viewers.
const gold = "#ffb11b"              // guards, money values
const goldLight = "#fff3e0"
const violet = "#6a5acd"            // plain viewers, follows
const violetLight = "#f3f0ff"

// Corner radii.
const radiusSmall = 4               // badges, small fields, tool tips
const radiusField = 6               // fields, buttons, rows, boxes
const radiusCard = 8                // cards
const radiusSwitch = 12             // the switch's pill
const radiusLarge = 16              // the overlay settings' cards

// Font sizes. Pages of a compact layout (below 600 px of their own width)
// take the compact title sizes.
const fontSidebar = 9               // the sidebar's entry names
const fontTiny = 10
const fontCaption = 11
const fontSmall = 12                // hints, captions
const fontNote = 13
const fontBody = 14                 // labels, fields, buttons
const fontLarge = 16                // compact card titles, switch labels
const fontHeading = 18              // card titles
const fontXLarge = 20               // compact page titles, large icons
const fontTitle = 24                // page titles
const fontDisplay = 28              // the login title, statistics figures
const fontEmblem = 36               // the login page's emblem
