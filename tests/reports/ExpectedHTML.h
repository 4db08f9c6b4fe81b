#pragma once

// What every HTML report begins with, byte for byte (before CR LF), written
// out here once rather than taken from the writer it checks.
inline const char* const HTMLPreamble = R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN"
"http://www.w3.org/TR/html4/strict.dtd">
<html>
 <head>
  <meta http-equiv="Content-Type" content="text/html; charset=UTF-8">
  <title>
   Tallbex
  </title>
  <style type="text/css">
   th { background-color: gold }
td { background-color: lightyellow }
.sum {font-weight: bold }
  </style>
 </head>
 <body>
)";
