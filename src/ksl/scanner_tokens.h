// Token codes shared by the scanner and the grammar; a single character that is
// a token by itself is its own code.
#pragma once

// Gives the named tokens codes from 256 up, above the 0 to 255 of an 8-bit character, so '+' (43
// in ASCII) and kTokAddAssign (299) fit in one int without colliding; the enum is unscoped, so its
// names convert to int without a cast.
enum : int {
    kTokError = 256, kTokStartStatements = 257, kTokStartExpression = 258, kTokReal = 259, kTokImaginary = 260,
    kTokInteger = 261, kTokCharacter = 262, kTokBoolean = 263, kTokString = 264, kTokNull = 265, kTokName = 266,
    // 267 to 269 have no name, so the codes are not contiguous: a table indexed by code minus 256
    // has holes at 11 to 13.
    kTokIf = 270, kTokThen = 271, kTokElseIf = 272, kTokElse = 273, kTokFor = 274, kTokDo = 275, kTokWhile = 276,
    kTokGoto = 277, kTokDefun = 278, kTokReturn = 279, kTokBreak = 280, kTokDecl = 281, kTokContinue = 282,
    kTokSwitch = 283, kTokCase = 284, kTokDefault = 285, kTokOr = 286, kTokAnd = 287, kTokEq = 288, kTokNe = 289,
    kTokGe = 290, kTokLe = 291, kTokDec = 292, kTokInc = 293, kTokShl = 294, kTokShr = 295, kTokVoc = 296,
    kTokMulAssign = 297, kTokDivAssign = 298, kTokAddAssign = 299, kTokSubAssign = 300, kTokShlAssign = 301,
    kTokShrAssign = 302, kTokModAssign = 303, kTokOrAssign = 304, kTokAndAssign = 305, kTokXorAssign = 306,
    kTokPow = 307, kTokArrow = 308, kTokSeq = 309, kTokDotMul = 310, kTokDotDiv = 311, kTokDotPow = 312,
    kTokStringDot = 313, kTokDotDot = 314, kTokDotAdd = 315, kTokDotSub = 316, kTokDollar = 317, kTokDollar2 = 318,
    kTokQuoted = 319,
};
