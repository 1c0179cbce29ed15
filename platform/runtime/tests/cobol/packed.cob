      *> Writes records whose cleaned field starts with a packed amount
      *> (COMP-3, with bytes below X"20") followed by text with a tab,
      *> and reads them back: the application's QUITA keeps the amount
      *> and cleans the text.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. PACKED.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD.
          05 WS-KEY      PIC X(42).
          05 WS-FILLER   PIC X(16).
          05 WS-TEXT-1   PIC X(20).
          05 WS-TEXT-2.
             10 WS-AMOUNT PIC S9(7)V99 COMP-3.
             10 WS-NOTE  PIC X(5).
          05 WS-REST     PIC X(41).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4).
       01 WS-OPEN-MODE   PIC X(3).
       01 WS-SHOWN       PIC -9(7).99.
       PROCEDURE DIVISION.
           PERFORM WRITE-AND-READ-12-34
           PERFORM WRITE-AND-READ-MINUS-7-05
           STOP RUN.
       WRITE-AND-READ-12-34.
           MOVE SPACES TO WS-RECORD
           MOVE "KEY-1" TO WS-KEY
           STRING "ab" X"09" "cd" DELIMITED BY SIZE INTO WS-TEXT-1
           MOVE 12.34 TO WS-AMOUNT
           STRING "x" X"09" "y" DELIMITED BY SIZE INTO WS-NOTE
           PERFORM INSERT-AND-READ.
       WRITE-AND-READ-MINUS-7-05.
           MOVE SPACES TO WS-RECORD
           MOVE "KEY-2" TO WS-KEY
           MOVE -7.05 TO WS-AMOUNT
           PERFORM INSERT-AND-READ.
       INSERT-AND-READ.
           MOVE "00002" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "INSERT:" WS-STATUS
           MOVE LOW-VALUES TO WS-TEXT-1 WS-TEXT-2
           MOVE "00005" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "READ:" WS-STATUS
           IF WS-AMOUNT IS NUMERIC
               MOVE WS-AMOUNT TO WS-SHOWN
               DISPLAY "AMOUNT:" WS-SHOWN
           ELSE
               DISPLAY "AMOUNT:LOST"
           END-IF
           DISPLAY "NOTE:" WS-NOTE ":"
           DISPLAY "TEXT-1:" WS-TEXT-1 ":".
       CALL-ENTRY.
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE.
