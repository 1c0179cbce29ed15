      *> The application's own error report, counting its calls in its
      *> working storage: a release (cancel) must start it afresh.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SCONR31.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-CALLS       PIC 9(4) VALUE 0.
       LINKAGE SECTION.
       01 LK-COMMON      PIC X(250542).
       01 LK-PROGRAM     PIC X(8).
       01 LK-OPERATION   PIC S9(4) COMP-5.
       01 LK-STATUS      PIC S9(4) COMP-5.
       PROCEDURE DIVISION USING LK-COMMON LK-PROGRAM LK-OPERATION
                                LK-STATUS.
           ADD 1 TO WS-CALLS
           DISPLAY "REPORT:" LK-PROGRAM ":" LK-STATUS ":CALL " WS-CALLS
           MOVE 0 TO RETURN-CODE
           GOBACK.
