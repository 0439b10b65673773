/*
 * Checks the text that Error::report builds: "Error: " and the message, then, once context is
 * added, a "Caused by:" block indented four spaces, numbered from 0 only when there are two or
 * more causes.
 */
#include "sablewick/error.hpp"

#include <gtest/gtest.h>

using sablewick::Error;

TEST(ErrorReport, PlainMessageIsOneLine) {
  EXPECT_EQ(Error("unknown transport \"x\"").report(), "Error: unknown transport \"x\"\n");
}

TEST(ErrorReport, SingleCauseIsIndentedWithoutIndex) {
  Error e = Error("environment variable was not valid unicode").context("reading VTR_TRANSPORT");
  EXPECT_EQ(e.report(),
            "Error: reading VTR_TRANSPORT\n\nCaused by:\n    environment variable was not valid unicode\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedAndMultiLineTextsContinueIndented) {
  // Each context call wraps the error built so far, so the last one becomes message() and the
  // causes run from the latest wrapped context down to the first error.
  Error e = Error("line one\nline two").context("inner").context("outer");
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(e.report(),
            "Error: outer\n\nCaused by:\n    0: inner\n    1: line one\n       line two\n");
}
