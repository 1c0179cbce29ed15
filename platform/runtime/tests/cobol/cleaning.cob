      *> Calls an entry point of liboahoa from COBOL: inserts a record
      *> whose cleaned field holds a tab, then reads it back.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CLEANING.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD.
          05 WS-KEY      PIC X(42).
          05 WS-FILLER   PIC X(16).
          05 WS-TEXT-1   PIC X(20).
          05 WS-TEXT-2   PIC X(10).
          05 WS-REST     PIC X(41).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4).
       01 WS-OPEN-MODE   PIC X(3).
       PROCEDURE DIVISION.
           MOVE SPACES TO WS-RECORD
           MOVE "KEY-1" TO WS-KEY
           STRING "ab" X"09" "cd" DELIMITED BY SIZE INTO WS-TEXT-1
           MOVE "00002" TO WS-OPERATION
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
           DISPLAY "INSERT:" WS-STATUS
           MOVE SPACES TO WS-RECORD
           MOVE "KEY-1" TO WS-KEY
           MOVE "00005" TO WS-OPERATION
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
           DISPLAY "READ:" WS-STATUS
           DISPLAY "TEXT-1:" WS-TEXT-1 ":"
           STOP RUN.
