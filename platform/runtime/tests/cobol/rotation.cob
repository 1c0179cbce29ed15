      *> Keeps calling while usage.log is rotated under it: 70 reads (more
      *> than a process writes directly before its records go through its
      *> buffer), a pause, the log renamed to usage.log.1 as logrotate does,
      *> a pause, then 70 more reads, which must land in a new usage.log.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ROTATION.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD      PIC X(129).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4).
       01 WS-OPEN-MODE   PIC X(3).
       01 WS-COMMAND     PIC X(200).
       01 WS-ROOT        PIC X(150).
       01 WS-PAUSE       PIC 9(9) COMP-5 VALUE 300000000.
       01 WS-I           PIC 9.
       PROCEDURE DIVISION.
           ACCEPT WS-ROOT FROM ENVIRONMENT "OAHOA_DATA"
           PERFORM READ-ONE 70 TIMES
      *>   300 ms, longer than the library keeps records before it
      *>   appends them: all 70 are in usage.log when it is renamed.
           CALL "CBL_GC_NANOSLEEP" USING WS-PAUSE
           STRING "mv " DELIMITED BY SIZE
                  WS-ROOT DELIMITED BY SPACE
                  "/usage.log " DELIMITED BY SIZE
                  WS-ROOT DELIMITED BY SPACE
                  "/usage.log.1" DELIMITED BY SIZE
                  INTO WS-COMMAND
           CALL "SYSTEM" USING WS-COMMAND
           DISPLAY "ROTATED:" RETURN-CODE
      *>   300 ms, longer than the library takes to notice.
           CALL "CBL_GC_NANOSLEEP" USING WS-PAUSE
           PERFORM READ-ONE 70 TIMES
           MOVE 0 TO RETURN-CODE
           STOP RUN.
       READ-ONE.
           MOVE SPACES TO WS-RECORD
           MOVE "NO-SUCH-KEY" TO WS-RECORD
           MOVE "00005" TO WS-OPERATION
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
           DISPLAY "READ:" WS-STATUS.
