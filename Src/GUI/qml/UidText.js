// Uids on the pages. They travel between the pages and the program as
// decimal text, both ways: a JavaScript number holds whole numbers exactly
// only up to 2^53, and uids reach 2^64 - 1.
.pragma library

// 2^64 - 1, the largest uid.
const largest = "18446744073709551615"

// The uid a user typed (blanks around it allowed) as decimal text without
// leading zeros, or null unless it is digits only, from 1 to 2^64 - 1.
function fromTyped(typed) {
    const digits = String(typed).trim()
    if (!/^[0-9]+$/.test(digits))
        return null
    const uid = digits.replace(/^0+/, "")
    if (uid === "" || uid.length > largest.length || (uid.length === largest.length && uid > largest))
        return null
    return uid
}
